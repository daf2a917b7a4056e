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

    // Drops every release the X server had sent when this was called, stamped or not yet
    // read: none of them can answer what comes next. A round trip on the thread's connection
    // tells which those are, since the server sends each event to every client before it
    // answers a later request.
    void forget();
    // The earliest release not yet taken that was stamped no later than `latest_us`, waiting
    // up to `wait_us` for the thread to stamp one (it may read the server's socket a moment
    // after SDL did). Empty when none comes.
    std::optional<std::int64_t> take(std::int64_t latest_us, std::int64_t wait_us);

private:
    void run();
    // Reads every event the connection holds and returns how many are left-button releases.
    std::size_t readReleases();
    void wake() const;

    struct Connection;
    std::unique_ptr<Connection> connection;
    std::string failure;
    int wake_fd = -1; // wakes the thread to stop or to forget
    // Logical button of each physical button, as the server maps them when the thread starts.
    std::vector<unsigned char> logical_of;

    std::mutex mutex;
    std::condition_variable stamped;
    std::deque<std::int64_t> releases; // microseconds of the engine's clock, oldest first
    bool stopping = false;
    std::uint64_t forgets_asked = 0;
    std::uint64_t forgets_done = 0;
    std::condition_variable forgotten;
    std::thread thread;
};

} // namespace input_stamps
