#include "engine/src/window_start.h"

#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

namespace window_start {

namespace {

// Made once, never closed: a signal handler may write to it at any moment.
const int abandon_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
std::atomic<bool> showing{false};

void wake(int fd) {
    const std::uint64_t one = 1;
    static_cast<void>(write(fd, &one, sizeof one));
}

void drain(int fd) {
    std::uint64_t count = 0;
    static_cast<void>(read(fd, &count, sizeof count));
}

// While the window is shown, a termination signal also ends the wait, then goes on to the
// handler that was there (SDL's, which queues SDL_QUIT). Where there was none, the signal's
// default action ends the process anyway.
using Handler = void (*)(int);
std::atomic<Handler> previous_term{nullptr};
std::atomic<Handler> previous_int{nullptr};

void onTermination(int signal_number) {
    abandon();
    const Handler previous = (signal_number == SIGTERM ? previous_term : previous_int).load();
    if (previous != nullptr) {
        previous(signal_number);
    }
}

class ChainedTermination {
public:
    ChainedTermination() {
        chain(SIGTERM, previous_term, saved_term);
        chain(SIGINT, previous_int, saved_int);
    }
    ~ChainedTermination() {
        restore(SIGINT, previous_int, saved_int);
        restore(SIGTERM, previous_term, saved_term);
    }
    ChainedTermination(const ChainedTermination&) = delete;
    ChainedTermination& operator=(const ChainedTermination&) = delete;

private:
    static void chain(int signal_number, std::atomic<Handler>& previous, std::optional<struct sigaction>& saved) {
        struct sigaction current {};
        if (sigaction(signal_number, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) != 0 ||
            current.sa_handler == SIG_DFL || current.sa_handler == SIG_IGN) {
            return;
        }
        saved = current;
        previous = current.sa_handler;
        struct sigaction ours = current;
        ours.sa_handler = onTermination;
        sigaction(signal_number, &ours, nullptr);
    }
    static void restore(int signal_number, std::atomic<Handler>& previous, std::optional<struct sigaction>& saved) {
        if (!saved) {
            return;
        }
        // SDL's handler sets itself again when it runs; either way the one that was there
        // before the show is there after it.
        sigaction(signal_number, &*saved, nullptr);
        previous = nullptr;
    }

    std::optional<struct sigaction> saved_term;
    std::optional<struct sigaction> saved_int;
};

struct CloseDisplay {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

// Asks for the window to be mapped once more, or ends SDL's wait for its MapNotify with one
// sent by another client.
void fromOutside(const std::string& display_name, Window window, bool end_the_wait) {
    const std::unique_ptr<Display, CloseDisplay> display{XOpenDisplay(display_name.c_str())};
    if (!display) {
        return;
    }
    if (end_the_wait) {
        XEvent mapped{};
        mapped.xmap.type = MapNotify;
        mapped.xmap.event = window;
        mapped.xmap.window = window;
        XSendEvent(display.get(), window, False, StructureNotifyMask, &mapped);
    } else {
        XMapRaised(display.get(), window);
    }
    XSync(display.get(), False);
}

std::string hex(unsigned long value) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx", value);
    return text;
}

} // namespace

void abandon() {
    if (showing.load()) {
        wake(abandon_fd);
    }
}

std::string show(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) {
        // Other platforms answer the show themselves.
        SDL_ShowWindow(window);
        return {};
    }
    Display* display = info.info.x11.display;
    const Window xwindow = info.info.x11.window;
    const std::string display_name = DisplayString(display);

    const int shown_fd = eventfd(0, EFD_CLOEXEC);
    if (shown_fd < 0 || abandon_fd < 0) {
        if (shown_fd >= 0) {
            close(shown_fd);
        }
        return std::string("cannot watch the window's start: ") + std::strerror(errno);
    }
    enum class Outcome { Shown, TimedOut, Abandoned };
    std::atomic<Outcome> outcome{Outcome::Shown};
    drain(abandon_fd);
    showing = true;
    {
        const ChainedTermination termination;
        std::thread watchdog([&] {
            pollfd ready[2] = {{shown_fd, POLLIN, 0}, {abandon_fd, POLLIN, 0}};
            const auto start = std::chrono::steady_clock::now();
            // A window manager that was still starting may have let the first request go by:
            // halfway to the deadline it gets a second one.
            bool asked_again = false;
            for (;;) {
                const auto next = start + (asked_again ? DEADLINE : DEADLINE / 2);
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(next - std::chrono::steady_clock::now());
                const int polled = poll(ready, 2, static_cast<int>(std::max<std::int64_t>(0, left.count())));
                if (polled < 0 && errno == EINTR) {
                    continue;
                }
                if ((ready[0].revents & POLLIN) != 0) {
                    return;
                }
                if (polled == 0 && !asked_again) {
                    asked_again = true;
                    fromOutside(display_name, xwindow, false);
                    continue;
                }
                outcome = (ready[1].revents & POLLIN) != 0 ? Outcome::Abandoned : Outcome::TimedOut;
                fromOutside(display_name, xwindow, true);
                return;
            }
        });
        SDL_ShowWindow(window);
        wake(shown_fd);
        watchdog.join();
    }
    showing = false;
    close(shown_fd);

    XWindowAttributes attributes{};
    const bool mapped = XGetWindowAttributes(display, xwindow, &attributes) != 0 && attributes.map_state != IsUnmapped;
    if (mapped) {
        return {};
    }
    const std::string waited = "the X server's MapNotify for the engine's window " + hex(xwindow) + " on " +
                               display_name + ", which the window manager sends once it has mapped the window";
    if (outcome == Outcome::Abandoned) {
        return "The engine's start was abandoned on a termination request while it waited for " + waited;
    }
    return "The window manager did not show the engine's window within " + std::to_string(DEADLINE.count()) +
           " s: waited for " + waited;
}

} // namespace window_start
