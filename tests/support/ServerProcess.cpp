#include "tests/support/ServerProcess.h"

#include <pwd.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "tests/support/test_helpers.h"

namespace fs = std::filesystem;

namespace test_support {

namespace {

bool as_root() { return ::geteuid() == 0; }

std::vector<std::string> setpriv(const std::vector<std::string>& options, const std::vector<std::string>& argv) {
    std::vector<std::string> command{"/usr/bin/setpriv"};
    if (as_root()) {
        const ServerAccount& account = server_account();
        command.insert(command.end(), {"--reuid=" + std::to_string(account.uid),
                                       "--regid=" + std::to_string(account.gid), "--clear-groups"});
    }
    command.insert(command.end(), options.begin(), options.end());
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
}

Launch launch_for(const ServerLaunch& server) {
    // setpriv drops to the server account first (which clears the parent-death signal the
    // child was given), then sets the server's own; setsid makes the group that stop() ends.
    std::vector<std::string> argv{"/usr/bin/setsid"};
    argv.insert(argv.end(), server.argv.begin(), server.argv.end());
    Launch launch(setpriv({std::string("--pdeathsig=") + ::sigabbrev_np(server.orphan_signal)}, argv));
    launch.input = "/dev/null";
    launch.output = server.output;
    return launch;
}

} // namespace

const ServerAccount& server_account() {
    static const ServerAccount account = [] {
        if (!as_root())
            return ServerAccount{::getuid(), ::getgid()};
        const passwd* nobody = ::getpwnam("nobody");
        if (nobody == nullptr)
            throw std::runtime_error("the servers of the tests run as nobody, and this machine has no such user");
        return ServerAccount{nobody->pw_uid, nobody->pw_gid};
    }();
    return account;
}

std::vector<std::string> as_server_account(const std::vector<std::string>& argv) { return setpriv({}, argv); }

std::vector<pid_t> running_in_group(pid_t group) {
    std::vector<pid_t> running;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // "PID (COMMAND) STATE PPID PGRP …", where the command may hold anything but the last ')'.
        std::ifstream file(entry.path() / "stat");
        const std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const std::size_t end = stat.rfind(')');
        if (end == std::string::npos)
            continue; // gone meanwhile
        std::istringstream fields(stat.substr(end + 1));
        char state = 0;
        pid_t parent = 0;
        pid_t process_group = 0;
        fields >> state >> parent >> process_group;
        if (process_group == group && state != 'Z' && state != 'X')
            running.push_back(std::stoi(name));
    }
    return running;
}

void hand_over(const fs::path& path) {
    if (!as_root())
        return;
    const ServerAccount& account = server_account();
    const auto give = [&](const fs::path& entry) {
        if (::lchown(entry.c_str(), account.uid, account.gid) != 0)
            throw std::runtime_error("cannot give " + entry.string() + " to the servers' account");
    };
    give(path);
    if (fs::is_directory(path))
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(path))
            give(entry.path());
    // Temporary folders are their owner's alone: the server account may pass through them to
    // its own, without reading them.
    for (fs::path folder = fs::absolute(path).parent_path(); folder != folder.root_path();
         folder = folder.parent_path())
        if ((fs::status(folder).permissions() & fs::perms::others_exec) == fs::perms::none)
            fs::permissions(folder, fs::perms::others_exec, fs::perm_options::add);
}

void write_private_file(const fs::path& path, const std::string& bytes) {
    test_helpers::write_file(path, "");
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    test_helpers::write_file(path, bytes);
    hand_over(path);
}

ServerProcess::ServerProcess(const ServerLaunch& launch)
    : process_(launch_for(launch)), stop_signal_(launch.stop_signal), grace_(launch.grace) {}

bool ServerProcess::running() const {
    // Looked at without reaping: until the server is reaped, its number cannot name another
    // process group, so that stop() can end the group safely.
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(process_.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
}

void ServerProcess::stop() {
    if (stopped_)
        return;
    const pid_t group = process_.pid();
    if (running()) {
        ::kill(group, stop_signal_);
        wait_until([&] { return running_in_group(group).empty(); }, grace_, std::chrono::milliseconds(10));
    }
    // The server if it did not end in time, and whatever it forked and left behind.
    ::kill(-group, SIGKILL);
    process_.wait(grace_);
    stopped_ = true;
}

} // namespace test_support
