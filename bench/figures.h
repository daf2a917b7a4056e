#pragma once
// What every benchmark shares: a table of median, 99th percentile and maximum per measure,
// and sessions run in child processes of their own (each X server and SDL in a process of
// its own: SDL does not always come back from SDL_Quit to a second server in the same
// process, seen here as a wait for the window's MapNotify that never ended).

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bench {

// Series of figures, in the order a session produced them.
using Figures = std::vector<std::vector<double>>;

// A table whose first column is `name_width` characters wide, headed by `measure`.
class Table {
public:
    Table(const std::string& measure, int name_width);
    // One row: count, median, p99 and maximum of `values`, or dashes when there are none.
    void row(const std::string& name, std::vector<double> values) const;

private:
    int name_width;
};

// Runs `measure` in a child process and returns the series it sends back through a pipe.
// Throws std::runtime_error, naming `program`, when the session fails, its figures come back
// cut short, or it has not ended within `limit` (it is then killed); the child writes its own
// error to standard error first.
Figures inChildProcess(const char* program, const std::function<Figures()>& measure,
                       std::chrono::seconds limit = std::chrono::minutes(15));

// This process's memory, in MiB (2^20 bytes): what is resident, and what the allocator holds
// freed but keeps (free chunks of every arena, the top chunk included), which the system
// could have back.
struct Memory {
    double resident_mib = 0;
    double retained_mib = 0;
};
Memory memoryNow();
// The most resident memory this process ever had, as the kernel counts it.
double peakResidentMiB();

// Samples memoryNow() on a thread of its own every few milliseconds while it lives, keeping
// the sample with the most resident memory: what the allocator retained at the peak.
class MemoryWatch {
public:
    MemoryWatch();
    ~MemoryWatch();
    MemoryWatch(const MemoryWatch&) = delete;
    MemoryWatch& operator=(const MemoryWatch&) = delete;
    Memory atPeak() const;

private:
    mutable std::mutex mutex;
    Memory peak;
    std::atomic<bool> stopping{false};
    std::thread sampler;
};

} // namespace bench
