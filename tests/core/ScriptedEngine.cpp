/*
 * Stands in for the real engine: each call is turned into a text line, and its result comes from
 * the script instead of a screen. The Script outlives the engines and gathers what they all saw,
 * so tests can inspect it after an engine is gone. Nearly every call passes through log, which
 * also fires the on_screen hook, before the result is chosen. Trials are answered by the scripted
 * patient, slides by queued codes and quit screens by queued choices.
 */
#include "tests/core/ScriptedEngine.h"

#include "velorin_core/constants.h"

#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

using namespace constants;

namespace {

// Paths outside the image folder keep their full text behind "OUTSIDE ", so a wrong path stands
// out in the log. The folder prefix must end with its separator, or button_name would not
// recognise "buttons/".
std::string relative(const std::string& path) {
    const std::string img_dir = IMG_DIR();
    return path.starts_with(img_dir) ? path.substr(img_dir.size()) : "OUTSIDE " + path;
}

// A button by its file name alone, from its path relative to Images/.
std::string button_name(const std::string& rel) {
    return rel.starts_with("buttons/") ? std::filesystem::path(rel).stem().string() : rel;
}

// Alpha counts in the match, so a named colour with another alpha is written as its four numbers,
// such as 10,20,30,128.
std::string colour_name(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t alpha) {
    const Colour colour{r, g, b, alpha};
    if (colour == WHITE)
        return "white";
    if (colour == DARK_BLUE)
        return "dark-blue";
    if (colour == BEIGE)
        return "beige";
    return std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b) + "," + std::to_string(alpha);
}

// The usual slide timeout is left out, so only an unusual one shows in a log line.
std::string timeout_note(std::uint32_t timeout_ms) {
    return timeout_ms == SLIDES_TIMEOUT ? "" : " timeout " + std::to_string(timeout_ms);
}

} // namespace

// The returned factory keeps a pointer to this Script, which must stay alive and in place as long
// as the factory and its engines are used.
EngineFactory Script::factory() {
    return [this] {
        ++engines_made;
        return std::make_unique<ScriptedEngine>(*this);
    };
}

ScriptedEngine::ScriptedEngine(Script& script) : script(script) { ++script.engines_alive; }

ScriptedEngine::~ScriptedEngine() { --script.engines_alive; }

// A call after cleanup marks the test as failed but does not stop it, and the line is still
// recorded.
void ScriptedEngine::log(const std::string& line) {
    if (released)
        ADD_FAILURE() << "engine used after cleanup: " << line;
    script.screens.push_back(line);
    if (script.on_screen)
        script.on_screen(line);
}

std::string ScriptedEngine::seen(const std::string& path) {
    script.files.insert(path);
    return relative(path);
}

// Codes are queued per picture, by path relative to the image folder, and used up in order. With
// {USER_CANCEL_QUIT} queued, the first showing returns that code and later ones return GOOD, as
// does a picture with nothing scripted.
int ScriptedEngine::slide_code(const std::string& image_path) {
    std::deque<int>& codes = script.slide_codes[relative(image_path)];
    if (codes.empty())
        return GOOD;
    const int code = codes.front();
    codes.pop_front();
    return code;
}

bool ScriptedEngine::init() {
    log("init");
    return script.init_succeeds;
}

void ScriptedEngine::cleanup() {
    log("cleanup");
    ++script.cleanups;
    // Set after logging, so the first cleanup passes while a second one is reported as use after
    // cleanup.
    released = true;
}

DisplayCheck ScriptedEngine::checkDisplay() {
    log("display check");
    return script.display;
}

void ScriptedEngine::prepareSlides(const std::vector<std::string>& upcoming) {
    for (const std::string& path : upcoming)
        script.announced.push_back(seen(path));
}

// Writes no line of its own; the colour appears as "on ..." in the next trial or slide line.
void ScriptedEngine::setBackgroundColor(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t alpha) {
    background = colour_name(r, g, b, alpha);
}

int ScriptedEngine::executeOneTest(std::uint32_t twait_before, std::uint32_t twait_after, const std::string& image_path,
                                   const std::string& start_image_path, std::uint32_t start_image_time) {
    // Logged before the patient is asked, so an on_screen hook can still change the script for
    // this very trial. The test picture is not in the line; it goes to script.pictures.
    log("trial " + std::to_string(twait_before) + "/" + std::to_string(twait_after) + " " + seen(start_image_path) +
        " " + std::to_string(start_image_time) + " on " + background);
    const std::string picture = seen(image_path);
    script.pictures.push_back(picture);
    const Outcome outcome = script.patient ? script.patient(picture) : Outcome{GOOD, 300};
    response_time = outcome.trep;
    return outcome.code;
}

std::int32_t ScriptedEngine::responseTimeMS() const { return response_time; }

int ScriptedEngine::displayImageFor(const std::string& image_path, std::uint32_t time) {
    // Added before logging, so an on_screen hook already finds this slide in the list. Release and
    // quit screens are not added.
    script.slides.push_back(relative(image_path));
    log("timed " + seen(image_path) + " " + std::to_string(time) + " on " + background);
    return slide_code(image_path);
}

int ScriptedEngine::displayUntilButtonClicked(const std::string& image_path, const std::string& button_path,
                                              std::uint32_t timeout_ms) {
    script.slides.push_back(relative(image_path));
    log("button " + seen(image_path) + " " + button_name(seen(button_path)) + " on " + background +
        timeout_note(timeout_ms));
    return slide_code(image_path);
}

int ScriptedEngine::displayImageUntilUnClicked(const std::string& image_path, std::uint32_t timeout_ms) {
    log("release " + seen(image_path) + " on " + background + timeout_note(timeout_ms));
    return slide_code(image_path);
}

int ScriptedEngine::displayQuitConfirmation(const std::string& image_path, const std::string& button_ok_path,
                                            const std::string& button_cancel_path,
                                            const std::string& button_quit_path) {
    log("quit " + seen(image_path) + " " + button_name(seen(button_ok_path)) + " " +
        button_name(seen(button_cancel_path)) + " " + button_name(seen(button_quit_path)));
    // An unscripted quit screen fails the test, then cancels the quit so that the caller still
    // gets a valid choice.
    if (script.quit_choices.empty()) {
        ADD_FAILURE() << "quit screen shown with no choice scripted";
        return USER_CANCEL_QUIT;
    }
    const int choice = script.quit_choices.front();
    script.quit_choices.pop_front();
    return choice;
}

PlayedPatient play(std::vector<Outcome> outcomes) {
    // The queue is shared, so copies of the callback continue one sequence rather than each
    // restarting it.
    auto queue = std::make_shared<std::deque<Outcome>>(outcomes.begin(), outcomes.end());
    return [queue](const std::string& picture) {
        if (queue->empty()) {
            ADD_FAILURE() << "no outcome scripted for the trial with " << picture;
            return Outcome{GOOD, 300};
        }
        const Outcome outcome = queue->front();
        queue->pop_front();
        return outcome;
    };
}

// "some/folder/VB_test0.svg" gives "VB". A shorter file name gives a shorter result without an
// error, so callers that index both letters need names of at least two characters.
std::string kind_of(const std::string& picture) {
    return std::filesystem::path(picture).filename().string().substr(0, 2);
}

// The ordered JSON type keeps insertion order, so the result also shows the order in which the
// keys were added.
std::vector<std::string> keys_of(const nlohmann::ordered_json& record) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : record.items())
        keys.push_back(key);
    return keys;
}
