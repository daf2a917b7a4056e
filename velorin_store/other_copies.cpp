/*
 * Reads /proc into a list of processes, filters it down to those sharing this process's user and
 * executable path, and passes each match's pid to the ender. The filter works only on its
 * arguments, so the choice of what to end is separate from reading the system and sending signals.
 */
#include "velorin_store/other_copies.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace other_copies {

namespace {

// An unreadable link yields an empty string, which list_processes drops and copies_to_end matches
// with nothing.
std::string executable_of(const fs::path& process_dir) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(process_dir / "exe", ec);
    return ec ? std::string() : target.string();
}

// SIGKILL cannot be caught, so the copy runs no cleanup of its own.
void kill_at_once(pid_t pid) { ::kill(pid, SIGKILL); }

} // namespace

std::vector<Process> list_processes() {
    std::vector<Process> processes;
    std::error_code ec;
    // Passing ec makes a /proc that cannot be opened an empty loop instead of an exception.
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc", ec)) {
        const std::string number = entry.path().filename().string();
        pid_t pid = 0;
        const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), pid);
        // The whole name must be a number: "1234" passes, "self" fails at once and "12ab" stops
        // before its end.
        if (error != std::errc() || end != number.data() + number.size())
            continue;
        struct stat owner {};
        if (::stat(entry.path().c_str(), &owner) != 0)
            continue;
        const std::string executable = executable_of(entry.path());
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        if (executable.empty() || !std::getline(comm, name))
            continue;
        processes.push_back({pid, owner.st_uid, name, executable});
    }
    return processes;
}

std::vector<Process> copies_to_end(const std::vector<Process>& processes, pid_t self, uid_t user,
                                   const std::string& own_executable) {
    std::vector<Process> copies;
    for (const Process& process : processes)
        if (process.pid != self && process.user == user && !own_executable.empty() &&
            process.executable == own_executable)
            copies.push_back(process);
    return copies;
}

void end_other_copies(std::ostream& out, const ProcessLister& list, const ProcessEnder& end) {
    const std::string own_executable = executable_of("/proc/self");
    for (const Process& copy : copies_to_end(list(), ::getpid(), ::getuid(), own_executable)) {
        out << "Killing " << copy.name << std::endl;
        (end ? end : kill_at_once)(copy.pid);
    }
}

} // namespace other_copies
