/*
 * Starts an X server and, if asked, a window manager as child processes, and returns once both are
 * ready. The server reports its display number through a pipe; as ":N" it goes into the window
 * manager's environment and into the X connection that watches for it. The order of the class's
 * members carries this: display_ is filled while server_ is initialised and read while manager_
 * is. Both waits are bounded by the start deadline, and a failed start surfaces as
 * std::runtime_error. The screen size functions stand apart and turn a text into two integers.
 */
#include "tests/support/XvfbServer.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <regex>
#include <stdexcept>

namespace test_support {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto START_DEADLINE = std::chrono::seconds(20);
constexpr auto STOP_DEADLINE = std::chrono::seconds(5);
constexpr auto POLL_INTERVAL = std::chrono::milliseconds(5);

// Reads the display number Xvfb writes once it is ready; empty on end of file or deadline.
std::string readDisplayNumber(int fd) {
    std::string text;
    // Fixed once before the loop, so that interrupted polls and partial reads share one limit
    // instead of restarting it.
    const auto deadline = Clock::now() + START_DEADLINE;
    while (text.find('\n') == std::string::npos) {
        // The cast truncates, so less than a millisecond counts as expired. The check below also
        // keeps a negative timeout from poll(), which would take it as "wait forever".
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
        // Zero is end of file: the last write end was closed before a newline came, as when the
        // server exits early.
        if (got <= 0) {
            return {};
        }
        text.append(chunk, static_cast<std::size_t>(got));
    }
    return text.substr(0, text.find('\n'));
}

// These processes deliver the injected input that response times are measured from: they
// must not queue behind other work on the machine.
std::unique_ptr<ChildProcess> startServer(int width, int height, std::string& display) {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("Xvfb: cannot create a pipe: ") + std::strerror(errno));
    }
    const std::string geometry = std::to_string(width) + "x" + std::to_string(height) + "x24";
    std::unique_ptr<ChildProcess> server;
    try {
        Launch launch({"Xvfb", "-displayfd", std::to_string(pipe_fds[1]), "-screen", "0", geometry, "-nolisten", "tcp",
                       "-noreset"});
        // Both pipe ends are close-on-exec, yet -displayfd names this descriptor by number, so it
        // has to stay open in the child.
        launch.keep_fd = pipe_fds[1];
        launch.urgent = true;
        launch.stop_grace = STOP_DEADLINE;
        server = std::make_unique<ChildProcess>(launch);
    } catch (...) {
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        throw;
    }
    // The parent's copy of the write end must be closed before reading. While it is open, a server
    // that dies causes no end of file, and the read would last until the deadline.
    close(pipe_fds[1]);
    const std::string number = readDisplayNumber(pipe_fds[0]);
    close(pipe_fds[0]);
    if (number.empty()) {
        throw std::runtime_error("Xvfb did not start (is the xvfb package installed?)");
    }
    display = ":" + number;
    return server;
}

struct CloseDisplay {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

// True once a window manager has announced itself on the root window (EWMH).
bool waitForWindowManager(const std::string& display_name, ChildProcess& manager) {
    std::unique_ptr<Display, CloseDisplay> display{XOpenDisplay(display_name.c_str())};
    if (!display) {
        return false;
    }
    const Atom check = XInternAtom(display.get(), "_NET_SUPPORTING_WM_CHECK", False);
    bool announced = false;
    wait_until(
        [&] {
            // Ends the wait early when the process has died; `announced` is still false, so the
            // caller sees a failure.
            if (manager.exit_code()) {
                return true; // it exited
            }
            Atom type = 0;
            int format = 0;
            unsigned long count = 0;
            unsigned long remaining = 0;
            unsigned char* data = nullptr;
            XGetWindowProperty(display.get(), DefaultRootWindow(display.get()), check, 0, 1, False, AnyPropertyType,
                               &type, &format, &count, &remaining, &data);
            // A property that is not set yet yields no items, so the wait goes on until exactly
            // one is there.
            announced = data != nullptr && count == 1;
            XFree(data);
            return announced;
        },
        START_DEADLINE, POLL_INTERVAL);
    return announced;
}

std::unique_ptr<ChildProcess> startWindowManager(const std::string& display) {
    Launch launch({"openbox", "--sm-disable"});
    launch.environment["DISPLAY"] = display;
    launch.urgent = true;
    launch.stop_grace = STOP_DEADLINE;
    auto manager = std::make_unique<ChildProcess>(launch);
    if (!waitForWindowManager(display, *manager)) {
        throw std::runtime_error("The window manager did not start on " + display +
                                 " (is the openbox package installed?)");
    }
    return manager;
}

} // namespace

XvfbServer::XvfbServer(int width, int height, Manager manager)
    : server_(startServer(width, height, display_)),
      manager_(manager == Manager::Openbox ? startWindowManager(display_) : nullptr) {}

XvfbServer::~XvfbServer() = default;

ScreenSize parseScreenSize(const std::string& text) {
    // Three to five digits without a leading zero, so each side is 100 to 99999 and std::stoi
    // cannot overflow. "99x600" and "0800x600" are refused.
    static const std::regex pattern{R"(([1-9][0-9]{2,4})x([1-9][0-9]{2,4}))"};
    std::smatch match;
    if (!std::regex_match(text, match, pattern)) {
        throw std::runtime_error("Screen size must look like 1920x1080, got \"" + text + "\"");
    }
    return {std::stoi(match[1]), std::stoi(match[2])};
}

ScreenSize screenSizeFromEnvironment(const std::string& fallback) {
    // A variable that is set but empty is still parsed, and so throws instead of giving the
    // fallback.
    const char* named = std::getenv("VELORIN_XVFB_SIZE");
    return parseScreenSize(named != nullptr ? named : fallback);
}

} // namespace test_support
