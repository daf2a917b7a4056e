#pragma once
// A server program the test runs under an account without privileges: the system's `nobody`
// when the test runs as root (database and mail servers refuse root, or should not have it),
// the test's own user otherwise. The server leads a process group of its own, so that what it
// forks goes with it, and it gets a signal of its choice if the test process dies first.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace test_support {

struct ServerAccount {
    uid_t uid;
    gid_t gid;
};

// The account the servers run as.
const ServerAccount& server_account();

// `argv` run by the server account.
std::vector<std::string> as_server_account(const std::vector<std::string>& argv);

// Gives `path` and everything under it to the server account, and lets that account through
// the folders above it; nothing to do unless the test runs as root.
void hand_over(const std::filesystem::path& path);

// Writes `bytes` to a new file of the server account's, readable by it alone.
void write_private_file(const std::filesystem::path& path, const std::string& bytes);

// The processes of a process group that still run (not those that ended and wait to be reaped).
std::vector<pid_t> running_in_group(pid_t group);

struct ServerLaunch {
    std::vector<std::string> argv;  // argv[0] with its full path
    std::filesystem::path output;   // standard output and error
    int stop_signal;                // the server's own way of ending cleanly
    int orphan_signal;              // sent to the server by the kernel when the test dies
    std::chrono::seconds grace{10}; // from the stop signal to SIGKILL on its group
};

class ServerProcess {
public:
    explicit ServerProcess(const ServerLaunch& launch);
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;
    ~ServerProcess() { stop(); }

    bool running() const;
    pid_t pid() const { return process_.pid(); }
    // The stop signal, a wait for the end of the server and of what it forked, then SIGKILL for
    // whatever is left of its group.
    void stop();

private:
    ChildProcess process_;
    int stop_signal_;
    std::chrono::seconds grace_;
    bool stopped_ = false;
};

} // namespace test_support
