#pragma once
// Left-button releases stamped on the engine's clock the moment they reach the process. A
// thread of its own, on an X connection of its own, takes the server's raw button events
// (XInput 2), which come to the root window whatever window has the pointer and whatever the
// engine's loop is doing; it stamps each batch as it wakes to read it. SDL's event stays what
// ends the trial: the trial asks here for the release that event stands for.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace input_stamps {

class ReleaseStamps {
public:
    // Starts the thread on the X display named `display_name`. When it cannot start (the
    // display cannot be opened, or the server has no XInput 2.2), running() is false and
    // why_not() says why.
    explicit ReleaseStamps(const std::string& display_name);
    // Stops and joins the thread.
    ~ReleaseStamps();
    ReleaseStamps(const ReleaseStamps&) = delete;
    ReleaseStamps& operator=(const ReleaseStamps&) = delete;

    bool running() const { return thread.joinable(); }
    const std::string& why_not() const { return failure; }

    // Drops every release stamped so far: none of them can answer what comes next.
    void forget();
    // The earliest release not yet taken that was stamped no later than `latest_us`, waiting
    // up to `wait_us` for the thread to stamp one (it may read the server's socket a moment
    // after SDL did). Empty when none comes.
    std::optional<std::int64_t> take(std::int64_t latest_us, std::int64_t wait_us);

private:
    void run();

    struct Connection;
    std::unique_ptr<Connection> connection;
    std::string failure;
    int stop_fd = -1;
    // Logical button of each physical button, as the server maps them when the thread starts.
    std::vector<unsigned char> logical_of;

    std::mutex mutex;
    std::condition_variable stamped;
    std::deque<std::int64_t> releases; // microseconds of the engine's clock, oldest first
    std::thread thread;
};

} // namespace input_stamps
