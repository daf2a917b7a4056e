/*
 * Starts a program by fork and exec with redirected streams and an adjusted environment, then
 * tracks it until it ends. exit_code() reaps the child without blocking and caches the result;
 * wait() and stop() poll it through wait_until(). Once a result is cached, the pid is neither
 * waited for nor signalled again, because the system may give it to another process.
 */
#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace test_support {

namespace {

// A change without a value removes the variable. With A=x, B=2 and C=3 inherited, changing A to
// nothing and B to 1 yields C=3, B=1.
std::vector<std::string> environment_for(const std::map<std::string, std::optional<std::string>>& changes) {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable = *entry;
        if (!changes.contains(variable.substr(0, variable.find('='))))
            variables.push_back(variable);
    }
    for (const auto& [name, value] : changes)
        if (value)
            variables.push_back(name + "=" + *value);
    return variables;
}

// The result points into `texts`, which must outlive it and stay unmodified. The closing null
// marks the end of the list for exec.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (std::string& text : texts)
        result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

// In the child, before exec: opens `path` as descriptor `fd`; false on failure.
bool redirect(const char* path, int fd, int flags) {
    const int opened = ::open(path, flags, 0600);
    if (opened < 0)
        return false;
    // If `fd` was closed beforehand, open may return that very number; closing it then would undo
    // the redirection.
    if (opened != fd) {
        if (::dup2(opened, fd) < 0)
            return false;
        ::close(opened);
    }
    return true;
}

// Exit status 3 stays 3, while death by SIGKILL (9) becomes 137, as in a shell.
int exit_code_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

} // namespace

bool wait_until(const std::function<bool()>& condition, std::chrono::steady_clock::duration timeout,
                std::chrono::steady_clock::duration interval) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the deadline, so it runs at least once even with a zero
    // timeout, and again after the final sleep.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(interval);
    }
    return true;
}

ChildProcess::ChildProcess(const Launch& launch) : stop_grace_(launch.stop_grace) {
    if (launch.argv.empty())
        throw std::invalid_argument("a child process needs a program");
    // Everything the child needs is prepared before the fork: between fork and exec only
    // async-signal-safe calls are allowed.
    std::vector<std::string> argv = launch.argv;
    std::vector<std::string> variables = environment_for(launch.environment);
    const std::vector<char*> args = pointers(argv);
    const std::vector<char*> envp = pointers(variables);
    const std::string input = launch.input.string();
    const std::string output = launch.output.string();
    const std::string error = launch.error.string();
    constexpr int write_flags = O_WRONLY | O_CREAT | O_TRUNC;
    const pid_t parent = ::getpid();

    // Only a failed fork throws here. Later setup or exec failures end the child with 127, which
    // the parent sees as an exit code.
    pid_ = ::fork();
    if (pid_ < 0)
        throw std::runtime_error("cannot start " + launch.argv.front() + ": " + std::strerror(errno));
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // A parent that died before prctl took effect sends no death signal; the changed parent
        // pid reveals this.
        if (::getppid() != parent)
            ::_exit(127);
        if (!input.empty() && !redirect(input.c_str(), 0, O_RDONLY))
            ::_exit(127);
        if (!output.empty() && !redirect(output.c_str(), 1, write_flags))
            ::_exit(127);
        if (!error.empty() && !redirect(error.c_str(), 2, write_flags))
            ::_exit(127);
        // Must follow the redirection of stdout. Duplicating the descriptor shares one file
        // offset, so the two streams do not overwrite each other.
        if (error.empty() && !output.empty() && ::dup2(1, 2) < 0)
            ::_exit(127);
        // Clears close-on-exec so that the descriptor stays open in the new program.
        if (launch.keep_fd >= 0)
            ::fcntl(launch.keep_fd, F_SETFD, 0);
        // Failing to raise the priority (without the right to) is harmless.
        if (launch.urgent)
            ::setpriority(PRIO_PROCESS, 0, -20);
        ::execvpe(args[0], args.data(), envp.data());
        ::_exit(127);
    }
}

std::optional<int> ChildProcess::exit_code() {
    if (!exit_code_) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_)
            exit_code_ = exit_code_of(status);
    }
    return exit_code_;
}

int ChildProcess::wait(std::chrono::steady_clock::duration timeout) {
    // A timeout leaves the child running, so the caller can wait again or stop it.
    if (!wait_until([this] { return exit_code().has_value(); }, timeout))
        throw std::runtime_error("a child program did not end in time");
    return *exit_code_;
}

void ChildProcess::signal(int number) const {
    if (!exit_code_)
        ::kill(pid_, number);
}

void ChildProcess::stop() {
    if (exit_code())
        return;
    ::kill(pid_, SIGTERM);
    // The blocking wait after SIGKILL reaps the child, leaving no zombie and a cached code.
    if (!wait_until([this] { return exit_code().has_value(); }, stop_grace_)) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        exit_code_ = exit_code_of(status);
    }
}

} // namespace test_support
