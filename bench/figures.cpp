/*
 * Prints benchmark figures as table rows, runs a measurement in a forked child and samples the
 * memory of the current process. The child runs the whole measurement, then sends each series down
 * a pipe as a count and its doubles; the parent rebuilds them in the same order until the stream
 * ends, and accepts them only if the child also exited with status 0. One deadline covers all the
 * reads of a session. The memory functions read the calling process, so to measure a session they
 * must be called inside its child. The watch shares its peak sample with its thread under a mutex.
 */
#include "bench/figures.h"

#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace bench {
namespace {

void writeAll(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        // A pipe may accept only part of a large series, so the loop goes on from the first byte
        // not yet taken. An empty series has size 0 and writes nothing.
        const ssize_t written = write(fd, bytes, size);
        if (written <= 0) {
            throw std::runtime_error("cannot send the figures to the parent process");
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
}

// Thrown when a session passed its time limit.
struct TooLong {};

// False at the end of the stream before any byte was read.
bool readAll(int fd, void* data, std::size_t size, std::chrono::steady_clock::time_point deadline) {
    auto* bytes = static_cast<char*>(data);
    std::size_t got = 0;
    while (got < size) {
        // Worked out again on each pass, so that a child sending a few bytes at a time cannot
        // stretch the limit.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd ready{fd, POLLIN, 0};
        if (left <= 0 || poll(&ready, 1, static_cast<int>(left)) == 0) {
            throw TooLong{};
        }
        const ssize_t count = read(fd, bytes + got, size - got);
        // The stream may end only between items: end of file after some bytes means a broken item,
        // while end of file before the first byte is reported as false.
        if (count < 0 || (count == 0 && got > 0)) {
            throw std::runtime_error("the figures of a session arrived cut short");
        }
        if (count == 0) {
            return false;
        }
        got += static_cast<std::size_t>(count);
    }
    return true;
}

constexpr double MIB = 1024.0 * 1024.0;

} // namespace

Table::Table(const std::string& measure, int name_width) : name_width(name_width) {
    std::printf("\n| %-*s | %5s | %8s | %8s | %8s |\n", name_width, measure.c_str(), "n", "median", "p99", "max");
    std::printf("|%s|%s|%s|%s|%s|\n", std::string(static_cast<std::size_t>(name_width) + 2, '-').c_str(),
                std::string(7, '-').c_str(), std::string(10, '-').c_str(), std::string(10, '-').c_str(),
                std::string(10, '-').c_str());
}

// Takes its own copy of the values because it sorts them; the caller's series keeps the order of
// the runs.
void Table::row(const std::string& name, std::vector<double> values) const {
    if (values.empty()) {
        std::printf("| %-*s | %5d | %8s | %8s | %8s |\n", name_width, name.c_str(), 0, "-", "-", "-");
        return;
    }
    std::sort(values.begin(), values.end());
    // The nearest rank: with fewer than a hundred values the p99 is the maximum or next to it.
    const auto at = [&](double fraction) {
        // Adding 0.5 before the cast rounds to the nearest index. With 20 values the median is
        // index 10 (0.5 * 19 + 0.5), the upper of the two middle ones and not their mean, and the
        // p99 is index 19, the maximum. With 200 values the p99 is index 197.
        return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5)];
    };
    std::printf("| %-*s | %5zu | %8.2f | %8.2f | %8.2f |\n", name_width, name.c_str(), values.size(), at(0.5), at(0.99),
                values.back());
}

Figures inChildProcess(const char* program, const std::function<Figures()>& measure, std::chrono::seconds limit) {
    int channel[2];
    if (pipe(channel) != 0) {
        throw std::runtime_error("cannot create a pipe for a benchmark session");
    }
    // Text still buffered at the fork would be copied into the child and printed a second time by
    // the child's own flush.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        throw std::runtime_error("cannot start a benchmark session");
    }
    if (child == 0) {
        close(channel[0]);
        int status = 0;
        try {
            // The measurement runs to its end before the first byte is sent, so one that throws
            // sends no figures at all, only its message and exit status 1.
            for (const std::vector<double>& series : measure()) {
                const std::uint64_t count = series.size();
                writeAll(channel[1], &count, sizeof count);
                writeAll(channel[1], series.data(), series.size() * sizeof(double));
            }
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s: %s\n", program, error.what());
            status = 1;
        }
        close(channel[1]);
        std::fflush(nullptr);
        // Leaves without running the exit handlers and static destructors inherited from the
        // parent, which is why the streams are flushed by hand just before.
        _exit(status);
    }
    // While the parent held its own copy of the write end, the pipe would never report end of file
    // and the reading loop would run into the limit.
    close(channel[1]);
    // A session that hangs (a window that never shows, a wait that never ends) must not hold
    // the whole benchmark: past its limit it is killed.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    Figures figures;
    try {
        std::uint64_t count = 0;
        while (readAll(channel[0], &count, sizeof count, deadline)) {
            std::vector<double> series(count);
            // A stream that ends right after a count also gives false here, but the announced
            // values are then missing, so it is an error and not the normal end.
            if (count > 0 && !readAll(channel[0], series.data(), series.size() * sizeof(double), deadline)) {
                throw std::runtime_error("the figures of a session arrived cut short");
            }
            figures.push_back(std::move(series));
        }
    } catch (const TooLong&) {
        close(channel[0]);
        kill(child, SIGKILL);
        // Collects the killed child, which would otherwise stay behind as a zombie.
        waitpid(child, nullptr, 0);
        throw std::runtime_error(std::string("a session of ") + program + " did not end within " +
                                 std::to_string(limit.count()) + " s and was killed");
    }
    close(channel[0]);
    int status = 0;
    // Waiting comes after reading: a child with more figures than the pipe holds blocks until they
    // are read, and would never exit if the parent waited first.
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(std::string("a session of ") + program + " failed");
    }
    return figures;
}

Memory memoryNow() {
    // statm: total and resident sizes, in pages.
    std::ifstream statm("/proc/self/statm");
    std::size_t size_pages = 0;
    std::size_t resident_pages = 0;
    statm >> size_pages >> resident_pages;
    const struct mallinfo2 allocator = mallinfo2();
    // Pages become bytes, then MiB: 25600 resident pages of 4096 bytes are 100 MiB.
    return {static_cast<double>(resident_pages) * static_cast<double>(sysconf(_SC_PAGESIZE)) / MIB,
            static_cast<double>(allocator.fordblks) / MIB};
}

double peakResidentMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024; // kibibytes
}

// The thread starts inside the initialiser list and uses the mutex, the peak and the stop flag at
// once. This works because the sampler is declared last in the class, so the other members are
// already built; keep it last.
MemoryWatch::MemoryWatch()
    : sampler([this] {
          while (!stopping) {
              const Memory now = memoryNow();
              {
                  const std::lock_guard lock(mutex);
                  // The two figures are replaced together, so the retained bytes belong to the
                  // same sample as the resident peak. On a tie the earlier sample stays.
                  if (now.resident_mib > peak.resident_mib) {
                      peak = now;
                  }
              }
              std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
      }) {}

MemoryWatch::~MemoryWatch() {
    // The flag must be set before the join, or the loop would never end. The join then lasts at
    // most about one sample and one 5 ms sleep.
    stopping = true;
    sampler.join();
}

Memory MemoryWatch::atPeak() const {
    // The lock keeps a caller from reading a half-replaced sample. Before the first sample is
    // stored, both figures are 0.
    const std::lock_guard lock(mutex);
    return peak;
}

} // namespace bench
