#include "tests/support/XvfbServer.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <regex>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace test_support {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto START_DEADLINE = std::chrono::seconds(20);
constexpr auto STOP_DEADLINE = std::chrono::seconds(5);
constexpr auto POLL_INTERVAL = std::chrono::milliseconds(5);

// Starts `argv` with `envp` as a child that the kernel kills when this process dies. The
// descriptor `keep_fd` (or -1) stays open across exec. Throws when fork fails.
pid_t spawn(const std::vector<const char*>& argv, char* const* envp, int keep_fd) {
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error(std::string("cannot fork: ") + std::strerror(errno));
    }
    if (pid > 0) {
        return pid;
    }
    // Only async-signal-safe calls until exec: everything was prepared before the fork.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) {
        _exit(127);
    }
    if (keep_fd >= 0) {
        fcntl(keep_fd, F_SETFD, 0);
    }
    // These processes deliver the injected input that response times are measured from;
    // they must not queue behind other work on the machine (failure to raise is harmless).
    setpriority(PRIO_PROCESS, 0, -20);
    execvpe(argv[0], const_cast<char* const*>(argv.data()), envp);
    _exit(127);
}

void stop(pid_t pid) {
    if (pid <= 0) {
        return;
    }
    kill(pid, SIGTERM);
    const auto deadline = Clock::now() + STOP_DEADLINE;
    while (waitpid(pid, nullptr, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            return;
        }
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
}

// Reads the display number Xvfb writes once it is ready; empty on end of file or deadline.
std::string readDisplayNumber(int fd) {
    std::string text;
    const auto deadline = Clock::now() + START_DEADLINE;
    while (text.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return {};
        }
        pollfd ready{fd, POLLIN, 0};
        const int polled = poll(&ready, 1, static_cast<int>(left));
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled <= 0) {
            return {};
        }
        char chunk[32];
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got <= 0) {
            return {};
        }
        text.append(chunk, static_cast<std::size_t>(got));
    }
    return text.substr(0, text.find('\n'));
}

pid_t startServer(int width, int height, std::string& display) {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("Xvfb: cannot create a pipe: ") + std::strerror(errno));
    }
    const std::string fd_text = std::to_string(pipe_fds[1]);
    const std::string geometry = std::to_string(width) + "x" + std::to_string(height) + "x24";
    const std::vector<const char*> argv{"Xvfb",           "-displayfd", fd_text.c_str(), "-screen",  "0",
                                        geometry.c_str(), "-nolisten",  "tcp",           "-noreset", nullptr};
    pid_t pid = -1;
    try {
        pid = spawn(argv, environ, pipe_fds[1]);
    } catch (...) {
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        throw;
    }
    close(pipe_fds[1]);
    const std::string number = readDisplayNumber(pipe_fds[0]);
    close(pipe_fds[0]);
    if (number.empty()) {
        stop(pid);
        throw std::runtime_error("Xvfb did not start (is the xvfb package installed?)");
    }
    display = ":" + number;
    return pid;
}

struct CloseDisplay {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

// True once a window manager has announced itself on the root window (EWMH).
bool waitForWindowManager(const std::string& display_name, pid_t manager) {
    std::unique_ptr<Display, CloseDisplay> display{XOpenDisplay(display_name.c_str())};
    if (!display) {
        return false;
    }
    const Atom check = XInternAtom(display.get(), "_NET_SUPPORTING_WM_CHECK", False);
    const auto deadline = Clock::now() + START_DEADLINE;
    while (Clock::now() < deadline) {
        if (waitpid(manager, nullptr, WNOHANG) != 0) {
            return false; // it exited
        }
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long remaining = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(display.get(), DefaultRootWindow(display.get()), check, 0, 1, False, AnyPropertyType, &type,
                           &format, &count, &remaining, &data);
        const bool announced = data != nullptr && count == 1;
        XFree(data);
        if (announced) {
            return true;
        }
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
    return false;
}

pid_t startWindowManager(const std::string& display) {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, "DISPLAY=", 8) != 0) {
            variables.emplace_back(*entry);
        }
    }
    variables.push_back("DISPLAY=" + display);
    std::vector<char*> envp;
    for (std::string& variable : variables) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    const pid_t pid = spawn({"openbox", "--sm-disable", nullptr}, envp.data(), -1);
    if (!waitForWindowManager(display, pid)) {
        stop(pid);
        throw std::runtime_error("The window manager did not start on " + display +
                                 " (is the openbox package installed?)");
    }
    return pid;
}

} // namespace

XvfbServer::XvfbServer(int width, int height) {
    server_pid_ = startServer(width, height, display_);
    try {
        manager_pid_ = startWindowManager(display_);
    } catch (...) {
        stop(server_pid_);
        throw;
    }
}

XvfbServer::~XvfbServer() {
    stop(manager_pid_);
    stop(server_pid_);
}

ScreenSize parseScreenSize(const std::string& text) {
    static const std::regex pattern{R"(([1-9][0-9]{2,4})x([1-9][0-9]{2,4}))"};
    std::smatch match;
    if (!std::regex_match(text, match, pattern)) {
        throw std::runtime_error("Screen size must look like 1920x1080, got \"" + text + "\"");
    }
    return {std::stoi(match[1]), std::stoi(match[2])};
}

} // namespace test_support
