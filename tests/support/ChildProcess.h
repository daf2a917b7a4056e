#pragma once
// Programs that tests start, and waiting for things with a deadline. Every child is killed
// by the kernel if the test process dies first, so none outlives its test.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

using namespace std::chrono_literals;

// Checks `condition` again and again, `interval` apart, until it holds; false when `timeout`
// passed first.
bool wait_until(const std::function<bool()>& condition, std::chrono::steady_clock::duration timeout = 20s,
                std::chrono::steady_clock::duration interval = 5ms);

struct Launch {
    explicit Launch(std::vector<std::string> program_and_arguments) : argv(std::move(program_and_arguments)) {}

    std::vector<std::string> argv; // argv[0] is looked up in PATH when it has no slash
    // Variables set (a value) or removed (nothing) in the test's own environment.
    std::map<std::string, std::optional<std::string>> environment;
    std::filesystem::path input;                          // standard input from this file; the test's own when empty
    std::filesystem::path output;                         // standard output to this file; the test's own when empty
    std::filesystem::path error;                          // standard error to this file; with the output when empty
    int keep_fd = -1;                                     // a descriptor that stays open in the child
    bool urgent = false;                                  // runs ahead of the machine's other work where permitted
    std::chrono::steady_clock::duration stop_grace = 10s; // from SIGTERM to SIGKILL
};

// A program running in the background; stopped (SIGTERM, then SIGKILL after the launch's
// grace) when the object goes.
class ChildProcess {
public:
    explicit ChildProcess(const Launch& launch);
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() { stop(); }

    // The exit code once the program has ended (128 + the signal when a signal ended it), or
    // nothing while it runs.
    std::optional<int> exit_code();
    // Waits for the end until `timeout`; throws when the program still runs then.
    int wait(std::chrono::steady_clock::duration timeout);
    void signal(int number) const;
    // Ends the program (SIGTERM, then SIGKILL) unless it has ended.
    void stop();
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    std::chrono::steady_clock::duration stop_grace_;
    std::optional<int> exit_code_;
};

} // namespace test_support
