/*
 * Test side of a conversation with the program's window over a Unix domain socket, one JSON object
 * per line in each direction. The constructor listens, so it must run before the program starts;
 * accept() then takes the single connection that all requests use. send() numbers a request and
 * wait() collects the answer with that number, which lets a slow request stay open while others
 * are asked and answered. Failures and timeouts surface as exceptions, except in wait_for_page,
 * which returns false when its time runs out.
 */
#include "tests/e2e/WindowControl.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace e2e {
namespace {

// Waits until `fd` is readable; false when `deadline` passed first.
bool readable(int fd, Clock::time_point deadline) {
    for (;;) {
        // The time left is worked out again on each pass, so a poll interrupted by a signal does
        // not extend the deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd ready{fd, POLLIN, 0};
        const int polled = poll(&ready, 1, static_cast<int>(left));
        // A closed connection also counts as readable; the read that follows then reports the end.
        if (polled > 0)
            return true;
        if (polled < 0 && errno != EINTR)
            throw std::runtime_error(std::string("window control: poll failed: ") + std::strerror(errno));
    }
}

} // namespace

WindowControl::WindowControl(std::filesystem::path socket_path) : path_(std::move(socket_path)) {
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for its terminating zero, hence >= rather than >. Without this check
    // strncpy would cut the path short and bind would use another name.
    if (path_.string().size() >= sizeof address.sun_path)
        throw std::runtime_error("window control: socket path too long: " + path_.string());
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 1) != 0)
        throw std::runtime_error("window control: cannot listen at " + path_.string() + ": " + std::strerror(errno));
}

WindowControl::~WindowControl() {
    if (connection_ >= 0)
        close(connection_);
    if (listener_ >= 0)
        close(listener_);
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove(path_, ignored);
}

void WindowControl::accept(std::chrono::seconds timeout) {
    // accept4 alone would block forever if the program never connected, so the wait is bounded
    // first.
    if (!readable(listener_, Clock::now() + timeout))
        throw std::runtime_error("the program's window control module never connected (is GTK_MODULES set?)");
    connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection_ < 0)
        throw std::runtime_error(std::string("window control: accept failed: ") + std::strerror(errno));
}

int WindowControl::send(json request) {
    const int id = next_id_++;
    request["id"] = id;
    // dump() without indentation escapes line breaks inside strings, so the added newline is the
    // only one and marks the end of the request.
    const std::string line = request.dump() + "\n";
    std::size_t sent = 0;
    while (sent < line.size()) {
        // MSG_NOSIGNAL turns a vanished program into an error return here instead of a SIGPIPE
        // that would kill the test process. The loop is needed because send may take only part of
        // the line.
        const ssize_t written = ::send(connection_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (written <= 0)
            throw std::runtime_error("window control: the program is gone (request " + request.dump() + ")");
        sent += static_cast<std::size_t>(written);
    }
    return id;
}

json WindowControl::wait(int id, std::chrono::seconds timeout) {
    const auto deadline = Clock::now() + timeout;
    // Answers are filed by number as they arrive, so one read while waiting for another request is
    // kept for its own wait().
    while (!answers_.contains(id)) {
        if (!readable(connection_, deadline))
            throw std::runtime_error("window control: no answer to request " + std::to_string(id) + " in time");
        char chunk[4096];
        const ssize_t got = read(connection_, chunk, sizeof chunk);
        if (got <= 0)
            throw std::runtime_error("window control: the program is gone before answering request " +
                                     std::to_string(id));
        received_.append(chunk, static_cast<std::size_t>(got));
        // A chunk may hold several answers or end inside one. After {"id":4}, a newline and {"id",
        // answer 4 is filed and the fragment stays in received_ until more bytes come, even across
        // calls.
        for (std::size_t end = received_.find('\n'); end != std::string::npos; end = received_.find('\n')) {
            const json answer = json::parse(received_.substr(0, end));
            received_.erase(0, end + 1);
            answers_[answer.at("id").get<int>()] = answer;
        }
    }
    const json answer = answers_.at(id);
    // Removed before the error check, so a refused request leaves nothing behind. Each answer can
    // be collected once.
    answers_.erase(id);
    if (answer.contains("error"))
        throw std::runtime_error("the window refused: " + answer.at("error").get<std::string>());
    return answer;
}

std::string WindowControl::page() {
    const json page = call({{"op", "page"}}).at("page");
    return page.is_string() ? page.get<std::string>() : "";
}

nlohmann::ordered_json WindowControl::record() {
    const json text = call({{"op", "record"}}).at("record");
    // The record travels as JSON text inside a string and is parsed here into ordered_json, which
    // keeps its members in their stored order. Anything but a string gives a null value.
    return text.is_string() ? nlohmann::ordered_json::parse(text.get<std::string>()) : nlohmann::ordered_json();
}

bool WindowControl::wait_for_page(const std::string& name, std::chrono::seconds timeout) {
    const auto deadline = Clock::now() + timeout;
    // The page is asked for before the clock is checked, so even a zero timeout gets one look.
    while (page() != name) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

} // namespace e2e
