#pragma once
// The test's end of the window control module (control/window_control_module.cpp): a Unix
// socket the program's module connects to, and requests that act on the program's window
// as an operator would, answered once the program's main loop has handled them.

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace e2e {

using namespace std::chrono_literals;

class WindowControl {
public:
    // Listens at `socket_path`; the program is started with VELORIN_TEST_CONTROL naming it.
    explicit WindowControl(std::filesystem::path socket_path);
    ~WindowControl();
    WindowControl(const WindowControl&) = delete;
    WindowControl& operator=(const WindowControl&) = delete;

    const std::filesystem::path& socket_path() const { return path_; }
    // Waits for the program's module to connect; throws after `timeout`.
    void accept(std::chrono::seconds timeout = 60s);

    // Sends a request and returns its id; `wait` returns its answer, throwing the program's
    // failure text or after `timeout`.
    int send(nlohmann::json request);
    nlohmann::json wait(int id, std::chrono::seconds timeout = 60s);
    nlohmann::json call(const nlohmann::json& request, std::chrono::seconds timeout = 60s) {
        return wait(send(request), timeout);
    }

    std::string page();
    // Waits until the visible page is `name`; false after `timeout`.
    bool wait_for_page(const std::string& name, std::chrono::seconds timeout = 60s);
    void click(const std::string& widget) { call({{"op", "click"}, {"widget", widget}}); }
    void activate(const std::string& widget, bool active = true) {
        call({{"op", "activate"}, {"widget", widget}, {"active", active}});
    }
    void choose(const std::string& widget, const std::string& id) {
        call({{"op", "choose"}, {"widget", widget}, {"item", id}});
    }
    void type(const std::string& widget, const std::string& text) {
        call({{"op", "type"}, {"widget", widget}, {"text", text}});
    }
    std::string text(const std::string& widget) {
        return call({{"op", "text"}, {"widget", widget}}).at("text").get<std::string>();
    }
    std::string font(const std::string& widget) {
        return call({{"op", "font"}, {"widget", widget}}).at("font").get<std::string>();
    }
    nlohmann::json dialogs() { return call({{"op", "dialogs"}}).at("dialogs"); }
    // The test runner's current patient record, keys in their order; null when none.
    nlohmann::ordered_json record();

private:
    std::filesystem::path path_;
    int listener_ = -1;
    int connection_ = -1;
    int next_id_ = 1;
    std::string received_;
    std::map<int, nlohmann::json> answers_;
};

} // namespace e2e
