#pragma once
// A scripted patient behind the engine seam: it answers each trial as the test asks and
// writes every screen it is asked to show into a log, one readable line per screen, with
// paths relative to the protocol's Images/ folder, so a wrong slide, button, background or
// time fails one line of a table.

#include "stimora/display_check.h"
#include "velorin_core/Engine.h"

#include <deque>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

struct Outcome {
    int code;
    std::int32_t trep = -1;
};

// What the patient does with a trial, given its picture's path relative to Images/.
using PlayedPatient = std::function<Outcome(const std::string& picture)>;

// Shared by every engine a test makes; it outlives them, so a test reads it after the
// runner has dropped its engine.
struct Script {
    PlayedPatient patient;
    // Codes returned by the next showings of a slide (path relative to Images/); GOOD after.
    std::map<std::string, std::deque<int>> slide_codes;
    // Choices made on the quit screen, in order.
    std::deque<int> quit_choices;
    bool init_succeeds = true;
    // What every engine's display check finds: by default a 60 Hz screen that can be timed.
    DisplayCheck display{.width = 1920,
                         .height = 1080,
                         .refresh_hz = 60,
                         .renderer = "scripted",
                         .vsync = true,
                         .presents = 57,
                         .interval_mean_ms = 16.67,
                         .interval_sd_ms = 0.1,
                         .not_synchronised_because = DisplayCheck::Unsynchronised::none};
    // Called with each screen's log line as the screen comes up, before it answers: what
    // happens meanwhile outside the engine (a termination signal, for instance).
    std::function<void(const std::string& screen)> on_screen;

    std::vector<std::string> screens;   // the log
    std::vector<std::string> pictures;  // pictures of the trials run, in order
    std::vector<std::string> slides;    // slides of the timed and button screens, in order
    std::vector<std::string> announced; // every slide announced as coming, in order
    std::set<std::string> files;        // every file handed to the engine, as handed
    int engines_made = 0;
    int engines_alive = 0;
    int cleanups = 0;

    EngineFactory factory();
};

class ScriptedEngine final : public Engine {
public:
    explicit ScriptedEngine(Script& script);
    ~ScriptedEngine() override;

    bool init() override;
    void cleanup() override;
    DisplayCheck checkDisplay() override;
    void prepareSlides(const std::vector<std::string>& upcoming) override;
    void setBackgroundColor(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t alpha) override;
    int executeOneTest(std::uint32_t twait_before, std::uint32_t twait_after, const std::string& image_path,
                       const std::string& start_image_path, std::uint32_t start_image_time) override;
    std::int32_t responseTimeMS() const override;
    int displayImageFor(const std::string& image_path, std::uint32_t time) override;
    int displayUntilButtonClicked(const std::string& image_path, const std::string& button_path,
                                  std::uint32_t timeout_ms) override;
    int displayImageUntilUnClicked(const std::string& image_path, std::uint32_t timeout_ms) override;
    int displayQuitConfirmation(const std::string& image_path, const std::string& button_ok_path,
                                const std::string& button_cancel_path, const std::string& button_quit_path) override;

private:
    int slide_code(const std::string& image_path);
    // Notes the files a call hands over and returns their paths relative to Images/.
    std::string seen(const std::string& path);
    void log(const std::string& line);

    Script& script;
    std::string background = "unset";
    std::int32_t response_time = -1;
    bool released = false;
};

// A patient that plays the outcomes in order and fails the test when asked for more.
PlayedPatient play(std::vector<Outcome> outcomes);

// The kind code ("VB", "VG", "OB", "OG") of a picture file, from its name.
std::string kind_of(const std::string& picture);

// The log line of the quit screen with its three buttons.
inline const std::string QUIT_SCREEN = "quit slides/quit_confirmation.svg accueil reprendre quitter";

// A record's keys, in their order.
std::vector<std::string> keys_of(const nlohmann::ordered_json& record);
