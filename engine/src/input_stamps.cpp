#include "engine/src/input_stamps.h"

#include "engine/src/clock.h"

#include <SDL2/SDL.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace input_stamps {

namespace {

// More than a trial ever leaves untaken; older stamps go first.
constexpr std::size_t KEPT = 64;
// A round trip to the X server takes well under a millisecond; one that takes longer than
// this (a server stuck) leaves forget() to drop only what is stamped already.
constexpr auto FORGET_WAIT = std::chrono::milliseconds(100);

} // namespace

struct ReleaseStamps::Connection {
    Display* display = nullptr;
    int xi_opcode = 0;
    ~Connection() {
        if (display != nullptr) {
            XCloseDisplay(display);
        }
    }
};

ReleaseStamps::ReleaseStamps(const std::string& display_name) : connection(std::make_unique<Connection>()) {
    connection->display = XOpenDisplay(display_name.c_str());
    if (connection->display == nullptr) {
        failure = "cannot open the X display " + display_name;
        return;
    }
    Display* display = connection->display;
    int event_base = 0;
    int error_base = 0;
    int major = 2;
    int minor = 2;
    if (!XQueryExtension(display, "XInputExtension", &connection->xi_opcode, &event_base, &error_base) ||
        XIQueryVersion(display, &major, &minor) != Success || major < 2 || (major == 2 && minor < 2)) {
        failure = "the X server has no XInput 2.2";
        return;
    }
    unsigned char map[256];
    const int buttons = XGetPointerMapping(display, map, sizeof map);
    logical_of.assign(map, map + buttons);

    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawButtonRelease);
    XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
    XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
    XSync(display, False);

    wake_fd = eventfd(0, EFD_CLOEXEC);
    if (wake_fd < 0) {
        failure = "cannot make the input thread's wake-up signal";
        return;
    }
    thread = std::thread([this] { run(); });
}

ReleaseStamps::~ReleaseStamps() {
    if (thread.joinable()) {
        {
            const std::lock_guard lock(mutex);
            stopping = true;
        }
        wake();
        thread.join();
    }
    if (wake_fd >= 0) {
        close(wake_fd);
    }
}

void ReleaseStamps::wake() const {
    const std::uint64_t one = 1;
    static_cast<void>(write(wake_fd, &one, sizeof one));
}

std::size_t ReleaseStamps::readReleases() {
    Display* display = connection->display;
    std::size_t count = 0;
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        XGenericEventCookie& cookie = event.xcookie;
        if (cookie.type != GenericEvent || cookie.extension != connection->xi_opcode ||
            !XGetEventData(display, &cookie)) {
            continue;
        }
        if (cookie.evtype == XI_RawButtonRelease) {
            const int physical = static_cast<const XIRawEvent*>(cookie.data)->detail;
            if (physical >= 1 && physical <= static_cast<int>(logical_of.size()) &&
                logical_of[static_cast<std::size_t>(physical - 1)] == Button1) {
                ++count;
            }
        }
        XFreeEventData(display, &cookie);
    }
    return count;
}

void ReleaseStamps::run() {
    // A release waits for this thread to wake: it must not queue behind other work. The
    // thread sleeps but for the moments it stamps, so a real-time priority, where the system
    // grants one, costs the rest of the machine nothing; elsewhere the highest ordinary one.
    const sched_param realtime{sched_get_priority_min(SCHED_FIFO)};
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &realtime) != 0) {
        SDL_SetThreadPriority(SDL_THREAD_PRIORITY_TIME_CRITICAL);
    }
    Display* display = connection->display;
    for (;;) {
        if (XPending(display) == 0) {
            pollfd ready[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake_fd, POLLIN, 0}};
            if (poll(ready, 2, -1) < 0 && errno != EINTR) {
                return;
            }
            if ((ready[1].revents & POLLIN) != 0) {
                std::uint64_t count = 0;
                static_cast<void>(read(wake_fd, &count, sizeof count));
            }
            if ((ready[0].revents & (POLLERR | POLLHUP)) != 0) {
                return; // the server went away
            }
        }
        std::uint64_t forget_up_to = 0;
        bool forget_asked = false;
        {
            const std::lock_guard lock(mutex);
            if (stopping) {
                return;
            }
            forget_up_to = forgets_asked;
            forget_asked = forgets_asked != forgets_done;
        }
        if (forget_asked) {
            // A release already handled by the engine's loop may not have been read here yet:
            // the server sent it to both connections, but not necessarily at once. Every event
            // it sent before answering this is read by the time the answer comes.
            XSync(display, False);
            readReleases();
            {
                const std::lock_guard lock(mutex);
                releases.clear();
                forgets_done = forget_up_to;
            }
            forgotten.notify_all();
            continue;
        }
        // Whatever this read brings arrived at most this long ago.
        const std::int64_t arrived = engine_clock::now_us();
        const std::size_t count = readReleases();
        if (count > 0) {
            const std::lock_guard lock(mutex);
            for (std::size_t release = 0; release < count; ++release) {
                if (releases.size() == KEPT) {
                    releases.pop_front();
                }
                releases.push_back(arrived);
            }
            stamped.notify_all();
        }
    }
}

void ReleaseStamps::forget() {
    std::unique_lock lock(mutex);
    if (thread.joinable()) {
        const std::uint64_t asked = ++forgets_asked;
        wake();
        forgotten.wait_for(lock, FORGET_WAIT, [&] { return forgets_done >= asked; });
    }
    releases.clear(); // without the thread's answer, what is stamped goes at least
}

std::optional<std::int64_t> ReleaseStamps::take(std::int64_t latest_us, std::int64_t wait_us) {
    std::unique_lock lock(mutex);
    const bool found = stamped.wait_for(lock, std::chrono::microseconds(wait_us),
                                        [&] { return !releases.empty() && releases.front() <= latest_us; });
    if (!found) {
        return std::nullopt;
    }
    const std::int64_t stamp = releases.front();
    releases.pop_front();
    return stamp;
}

} // namespace input_stamps
