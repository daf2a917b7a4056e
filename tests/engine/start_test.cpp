// The engine's start under a window manager that takes the window's map request and never
// answers it, as a hung or overloaded one does: init must end by itself, at once on a
// termination signal, and name what it waited for. Each start runs in a child process of its
// own, on a server of its own whose window manager the test plays.

#include "stimora/Stimora.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/StimoraProbe.h"
#include "tests/support/XvfbServer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <stdexcept>

namespace engine_test {
namespace {

using namespace std::chrono_literals;

// Redirects the map requests of the root's children, as a window manager does, and maps a
// window only at its `answered`-th request (0: never).
class PlayedWindowManager {
public:
    PlayedWindowManager(const std::string& display, int answered)
        : display_(XOpenDisplay(display.c_str())), answered_(answered) {
        if (display_ == nullptr) {
            throw std::runtime_error("cannot open " + display);
        }
        const ::Window root = DefaultRootWindow(display_);
        XSelectInput(display_, root, SubstructureRedirectMask);
        // Announced as window managers announce themselves (EWMH), so that SDL counts on one.
        const ::Window check = XCreateSimpleWindow(display_, root, 0, 0, 1, 1, 0, 0, 0);
        const Atom supporting = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
        for (const ::Window holder : {root, check}) {
            XChangeProperty(display_, holder, supporting, XA_WINDOW, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&check), 1);
        }
        XSync(display_, False);
    }
    ~PlayedWindowManager() { XCloseDisplay(display_); }
    PlayedWindowManager(const PlayedWindowManager&) = delete;
    PlayedWindowManager& operator=(const PlayedWindowManager&) = delete;

    // Takes the map requests that came; how many came so far.
    int requests() {
        XEvent event;
        XPending(display_);
        while (XCheckTypedEvent(display_, MapRequest, &event)) {
            if (++requests_ == answered_) {
                XMapWindow(display_, event.xmaprequest.window);
                XSync(display_, False);
            }
        }
        return requests_;
    }

private:
    ::Display* display_;
    int answered_;
    int requests_ = 0;
};

struct StartCase {
    const char* name;
    int answered; // the map request the window manager answers, 0 for none
    int signal;   // sent once the first request came, 0 for none
    bool opens;
    const char* reason; // part of SDL's error when the start fails
};

void PrintTo(const StartCase& start, std::ostream* out) { *out << start.name; }

const StartCase STARTS[] = {
    {"NeverShownFailsAfterItsDeadline", 0, 0, false,
     "did not show the engine's window within 5 s: waited for the X "
     "server's MapNotify"},
    {"SigtermEndsTheWait", 0, SIGTERM, false,
     "abandoned on a termination request while it waited for the X "
     "server's MapNotify"},
    {"SigintEndsTheWait", 0, SIGINT, false, "abandoned on a termination request"},
    {"ALostFirstRequestIsAskedAgain", 2, 0, true, ""},
};

class WindowStart : public testing::TestWithParam<StartCase> {};

TEST_P(WindowStart, EndsWithAWindowOrAFailureThatSaysWhatItWaitedFor) {
    const StartCase& start = GetParam();
    const test_support::XvfbServer server(640, 480, test_support::XvfbServer::Manager::Played);
    PlayedWindowManager manager(server.display(), start.answered);
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(channel[0]);
        setenv("DISPLAY", server.display().c_str(), 1);
        Stimora engine;
        const char opened = engine.init() == 1 ? '1' : '0';
        const std::string error = SDL_GetError();
        const char clean = StimoraProbe::window(engine) == nullptr && SDL_WasInit(0) == 0 ? '1' : '0';
        engine.cleanup();
        // Whether init opened the window, whether a failed one left nothing held, SDL's error.
        const std::string message = std::string{opened, clean} + error;
        static_cast<void>(write(channel[1], message.data(), message.size()));
        _exit(0);
    }
    close(channel[1]);
    // A child still running when the test gives up is killed and reaped.
    struct Reaper {
        pid_t pid;
        bool reaped = false;
        ~Reaper() {
            if (!reaped) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
    } reaper{child};

    int status = 0;
    const auto ended = [&] { return waitpid(child, &status, WNOHANG) == child; };
    ASSERT_TRUE(test_support::wait_until([&] { return manager.requests() > 0; }, 30s, 1ms))
        << "the engine never asked for its window to be mapped";
    if (start.signal != 0) {
        kill(child, start.signal);
    }
    // Far longer than the start's own deadline: a start that waits for ever fails here.
    ASSERT_TRUE(test_support::wait_until(
        [&] {
            manager.requests();
            return ended();
        },
        60s, 1ms))
        << "the start never ended";
    reaper.reaped = true;
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child ended with status " << status;

    std::string text;
    char chunk[512];
    for (ssize_t got = 0; (got = read(channel[0], chunk, sizeof chunk)) > 0;) {
        text.append(chunk, static_cast<std::size_t>(got));
    }
    close(channel[0]);
    ASSERT_GE(text.size(), 2U);
    const bool opened = text[0] == '1';
    const bool clean = text[1] == '1';
    const std::string error = text.substr(2);
    EXPECT_EQ(opened, start.opens) << error;
    if (!start.opens) {
        EXPECT_NE(error.find(start.reason), std::string::npos) << error;
        EXPECT_TRUE(clean) << "a failed start left the window or SDL behind";
    }
}

INSTANTIATE_TEST_SUITE_P(Starts, WindowStart, testing::ValuesIn(STARTS),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace engine_test
