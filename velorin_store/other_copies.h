#pragma once
// Ending another running copy of the program that holds the main log. Only processes of the
// same user that run this very program file are ended, never the current one: a process of
// another program, or of another user, whatever its name, is never touched.

#include <sys/types.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace other_copies {

struct Process {
    pid_t pid;
    uid_t user;
    std::string name;       // the short name the system gives it
    std::string executable; // the program file it runs ("/proc/PID/exe")
};

// The processes that can be inspected now; one that ends or cannot be read while the list
// is being made (another user's, a kernel thread) is left out.
std::vector<Process> list_processes();

// The processes of `processes` to end: those of `user` running `own_executable`, other than
// `self`.
std::vector<Process> copies_to_end(const std::vector<Process>& processes, pid_t self, uid_t user,
                                   const std::string& own_executable);

using ProcessLister = std::function<std::vector<Process>()>;
using ProcessEnder = std::function<void(pid_t)>;

// Ends every other copy of this program at once, each named on `out` as "Killing " and its
// name. The process list and the way a process is ended are the system's unless given.
void end_other_copies(std::ostream& out, const ProcessLister& list = list_processes, const ProcessEnder& end = nullptr);

} // namespace other_copies
