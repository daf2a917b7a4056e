#pragma once
// An Xvfb server owned by the test process, with a window manager (openbox) as on a real
// desktop: full-screen windows only get the screen's size from one. The server picks a free
// display number itself (-displayfd). Both processes are stopped when the owner goes out of
// scope and killed by the kernel if the test process dies first, so none outlives its test.

#include <memory>
#include <string>

#include "tests/support/ChildProcess.h"

namespace test_support {

class XvfbServer {
public:
    enum class Manager { Openbox, Played };
    // Starts Xvfb with one screen of width x height pixels at 24-bit depth and then the window
    // manager (Played: none, the test plays one itself), and waits until both are ready. Throws
    // std::runtime_error when either cannot be started.
    XvfbServer(int width, int height, Manager manager = Manager::Openbox);
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // ":N", for DISPLAY or XOpenDisplay.
    const std::string& display() const { return display_; }

private:
    std::string display_;
    std::unique_ptr<ChildProcess> server_;
    std::unique_ptr<ChildProcess> manager_; // stopped before the server; null without one
};

// "1920x1080" -> {1920, 1080}; throws std::runtime_error on anything else.
struct ScreenSize {
    int width;
    int height;
};
ScreenSize parseScreenSize(const std::string& text);
// The size VELORIN_XVFB_SIZE names, through which CTest runs one test program at several
// sizes; `fallback` when it is not set. Throws as parseScreenSize.
ScreenSize screenSizeFromEnvironment(const std::string& fallback);

} // namespace test_support
