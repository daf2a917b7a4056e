/*
 * Keeps one shared state (protocol folder, settings, language) and derives from it the paths,
 * checked numbers and engine calls that the phases use. load() has to come first, because the path
 * and settings getters throw while that state is empty. Slides and buttons are looked up in the
 * current language at the moment of the call, with the French file as the fallback. The engine
 * wrappers run their step in one loop that turns a quit request into the quit screen, then either
 * starts the step again or leaves by an exception.
 */
#include "velorin_core/constants.h"
#include "velorin_core/file_io.h"
#include "velorin_core/json_input.h"
#include "velorin_core/termination.h"

#include <cmath>

#include <limits>
#include <regex>
#include <set>
#include <spdlog/spdlog.h>

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace constants {

namespace {

// An empty protocol_dir or settings_file means "not loaded yet"; the getters test exactly that, so
// neither may be filled before its loading has succeeded.
struct Loaded {
    std::string protocol_dir; // ends in "/"
    fs::path settings_file;
    ordered_json settings;
    std::string language = "fr";
    std::set<std::string> reported_fallbacks; // files already logged as shown in French
};

// The state is built on the first call and shared by every later one, so a reference taken from it
// sees the changes made by load_settings and set_language.
Loaded& loaded() {
    static Loaded state;
    return state;
}

const std::string& protocol_dir() {
    if (loaded().protocol_dir.empty())
        throw std::runtime_error("the protocol definitions are not loaded: constants::load must run at start-up");
    return loaded().protocol_dir;
}

// The reference points into the shared settings, so it must not be kept across another
// load_settings. A number written as a string, such as "500", is refused like any other value that
// is not a number.
const ordered_json& member(const std::string& key) {
    const ordered_json& settings = CONFIG();
    const auto found = settings.find(key);
    if (found == settings.end())
        throw std::runtime_error("protocol setting \"" + key + "\" is missing from " + loaded().settings_file.string());
    if (!found->is_number())
        throw std::runtime_error("protocol setting \"" + key + "\" in " + loaded().settings_file.string() +
                                 " is not a number: " + found->dump());
    return *found;
}

// French files are the reference set: every other language's folder may lack some.
std::string localised(const std::string& folder, const std::string& file_name) {
    // With the language "en", the slide "stop.svg" is first sought as Images/slides/en/stop.svg
    // and otherwise given as Images/slides/stop.svg. The French path is returned without testing
    // that the file exists.
    std::string french = IMG_DIR() + folder + "/" + file_name;
    const std::string& lang = loaded().language;
    if (lang == "fr")
        return french;
    std::string own = IMG_DIR() + folder + "/" + lang + "/" + file_name;
    // With an error code the test does not throw: a path that cannot be examined counts as absent
    // and leads to the French file.
    std::error_code error;
    if (fs::is_regular_file(own, error))
        return own;
    // insert() reports true only for a name that was not yet in the set, which limits the warning
    // to once per file.
    if (loaded().reported_fallbacks.insert(folder + "/" + file_name).second)
        SPDLOG_WARN("{} has no \"{}\" version ({} not found): the French one is shown", folder + "/" + file_name, lang,
                    own);
    return french;
}

} // namespace

void load(const fs::path& protocol_folder) {
    // Made absolute at once, so that a later change of working directory does not move the paths.
    // The normalising works on the text alone and does not resolve symbolic links.
    std::string folder = fs::absolute(protocol_folder).lexically_normal().string();
    if (!folder.ends_with('/'))
        folder += '/';
    // Read before the folder is stored: if the settings are refused, the exception leaves
    // protocol_dir as it was.
    load_settings(fs::path(folder) / "config.json");
    loaded().protocol_dir = folder;
    set_language("fr");
}

// Parsing and the object check work on a local value, so a file that fails either one leaves the
// earlier settings and their path untouched.
void load_settings(const fs::path& settings_file) {
    const char* what = "protocol settings file";
    ordered_json settings = json_input::parse(file_io::read_all(settings_file, what), what, settings_file);
    if (!settings.is_object())
        throw std::runtime_error("The protocol settings file " + settings_file.string() + " must hold one JSON object");
    loaded().settings = std::move(settings);
    loaded().settings_file = settings_file;
}

const ordered_json& CONFIG() {
    // The file's path is tested rather than the settings, because an empty JSON object is a valid
    // file whose members are then reported missing one by one.
    if (loaded().settings_file.empty())
        throw std::runtime_error("the protocol settings are not loaded: constants::load must run at start-up");
    return loaded().settings;
}

std::uint32_t setting_ms(const std::string& key) {
    const ordered_json& value = member(key);
    // A double holds every 32-bit whole number exactly, so the comparisons below are exact: 1500
    // and 1500.0 pass, while 1500.5, -1 and 4294967296 are refused.
    const double ms = value.get<double>();
    // The engine takes unsigned 32-bit milliseconds: anything else would wrap silently.
    if (ms < 0 || ms > std::numeric_limits<std::uint32_t>::max() || ms != std::floor(ms))
        throw std::runtime_error("protocol setting \"" + key + "\" must be a whole number of milliseconds from 0 to " +
                                 std::to_string(std::numeric_limits<std::uint32_t>::max()) + ", not " + value.dump() +
                                 " (in " + loaded().settings_file.string() + ")");
    return static_cast<std::uint32_t>(ms);
}

double setting_seconds(const std::string& key) {
    const ordered_json& value = member(key);
    // The test below is written as !(seconds >= 0) so that it would also refuse a NaN, which
    // seconds < 0 would let through. For the upper bound, 4294968 s makes 4294968000 ms and is
    // refused.
    const double seconds = value.get<double>();
    // Foreperiods drawn from these bounds go to the engine in unsigned 32-bit milliseconds.
    if (!(seconds >= 0) || seconds * 1000 > std::numeric_limits<std::uint32_t>::max())
        throw std::runtime_error("protocol setting \"" + key +
                                 "\" must be a number of seconds from 0 to 4294967.295, not " + value.dump() + " (in " +
                                 loaded().settings_file.string() + ")");
    return seconds;
}

std::string PROTOCOL_DIR() { return protocol_dir(); }
std::string IMG_DIR() { return protocol_dir() + "Images/"; }
// Each button and slide getter searches again when it is called, so its result follows the
// language; a path stored before set_language may belong to the previous one.
std::string WHITE_BUTTON_NEXT() { return button_file("next-blanc.svg"); }
std::string BLUE_BUTTON_NEXT() { return button_file("next-bleu.svg"); }
std::string GOLDEN_BUTTON_NEXT() { return button_file("next-dore.svg"); }
// The BLEU and VIOLET names lead to the same slide, here and in the release pair below, so
// changing one file changes both.
std::string CLICK_BLEU_FILE() { return slide("clic"); }
std::string CLICK_VIOLET_FILE() { return slide("clic"); }
std::string DECLICK_BLEU_FIlE() { return slide("stop"); }
std::string DECLICK_VIOLET_FILE() { return slide("stop"); }
std::string EXIT_CONFIRMATION() { return slide("quit_confirmation"); }
std::string BUTTON_ACCUEIL() { return button_file("accueil.svg"); }
std::string BUTTON_REPRENDRE() { return button_file("reprendre.svg"); }
std::string BUTTON_EXIT() { return button_file("quitter.svg"); }

void set_language(const std::string& lang) {
    // The code becomes a folder name: nothing else may lead out of Images/.
    static const std::regex form("[a-z]{2,3}");
    // The whole remaining text has to match the pattern: "en_GB.UTF-8" is cut to "en" and passes,
    // while "EN", "e" and an empty text are refused before the current language is touched.
    const std::string code(language_code(lang));
    if (!std::regex_match(code, form))
        throw std::runtime_error("The battery's language \"" + lang +
                                 "\" is not a language code such as \"fr\" or \"en\"");
    loaded().language = code;
    // Forgetting the files already reported lets the next battery log its own fallbacks, even in
    // the same language.
    loaded().reported_fallbacks.clear();
}

const std::string& language() { return loaded().language; }

// Without a separator find_first_of gives npos and the whole name is returned. The view points
// into the caller's text and must not outlive it.
std::string_view language_code(std::string_view locale_name) {
    return locale_name.substr(0, locale_name.find_first_of("_.@"));
}

std::string slide_file(const std::string& file_name) { return localised("slides", file_name); }
std::string slide(const std::string& name) { return slide_file(name + ".svg"); }
std::vector<std::string> slides(std::initializer_list<std::string> names) {
    std::vector<std::string> files;
    for (const std::string& name : names)
        files.push_back(slide(name));
    return files;
}
std::string button_file(const std::string& file_name) { return localised("buttons", file_name); }

// The comparison is on full paths in the current language, so the button must come from the
// getters under that same language. With no match the callers leave the engine's background as it
// is.
std::optional<Colour> background_for_button(const std::string& button_path) {
    if (button_path == BLUE_BUTTON_NEXT())
        return WHITE;
    if (button_path == WHITE_BUTTON_NEXT())
        return DARK_BLUE;
    if (button_path == GOLDEN_BUTTON_NEXT())
        return BEIGE;
    return std::nullopt;
}

// The nullptr becomes a JSON null, so the key stays in the record even for a code that has no
// text.
ordered_json response_code_to_string(int code) {
    switch (code) {
    case GOOD: return "OK";
    case NON_REPONSE: return "NR";
    case FAUSSE_REPONSE: return "FR";
    default: return nullptr;
    }
}

void add_twait2_and_img_path(ordered_json& record, std::uint32_t twait2, const std::string& picture) {
    record["twait2"] = twait2;
    record["img_path"] = IMG_DIR() + picture;
}

void add_code_and_trep(ordered_json& record, int code, const Engine& engine) {
    record["code"] = response_code_to_string(code);
    record["trep"] = engine.responseTimeMS();
}

namespace {

void set_background(Engine& engine, const Colour& colour) {
    engine.setBackgroundColor(colour.r, colour.g, colour.b, colour.alpha);
}

// A step that a termination signal cut short must not be taken for the patient's answer:
// leave the battery before anyone reads its result.
void stop_if_terminated() {
    if (const int signal_number = termination::requested())
        throw termination::Terminated(signal_number);
}

// Runs one engine step until it ends otherwise than by the resume choice of the quit
// screen: Escape opens the quit screen, and resuming shows the same step from its start.
template <typename Step> int repeat_on_resume(Engine& engine, Step step) {
    // Starting from the resume code makes the loop run at least once, and the same code coming
    // back from the quit screen runs it again.
    int result = USER_CANCEL_QUIT;
    while (result == USER_CANCEL_QUIT) {
        // Checked before the step so that a pending signal opens no new screen, and after it so
        // that a step ended by the signal is neither judged nor followed by the quit screen.
        stop_if_terminated();
        result = step();
        stop_if_terminated();
        // askConfirmationThenQuit returns only for a resume; its other outcomes throw and pass
        // straight through this loop.
        if (result == USER_ASK_QUIT)
            result = askConfirmationThenQuit(engine);
    }
    return result;
}

} // namespace

void displayUntilButtonClicked(Engine& engine, const std::string& image_path, const std::string& button_path,
                               std::uint32_t timeout_ms) {
    // Worked out once, but applied inside the step, so that a restart after the quit screen sets
    // the colour again.
    const std::optional<Colour> background = background_for_button(button_path);
    repeat_on_resume(engine, [&] {
        if (background)
            set_background(engine, *background);
        return engine.displayUntilButtonClicked(image_path, button_path, timeout_ms);
    });
}

int askConfirmationThenQuit(Engine& engine) {
    const int choice =
        engine.displayQuitConfirmation(EXIT_CONFIRMATION(), BUTTON_ACCUEIL(), BUTTON_REPRENDRE(), BUTTON_EXIT());
    // A termination signal takes precedence over whatever the quit screen returned, so that its
    // result is not logged as the patient's choice.
    stop_if_terminated();
    if (choice == USER_CONFIRM_QUIT_ALL) {
        SPDLOG_INFO("The patient left the battery from the quit screen: its quit button, or the window was closed");
        engine.cleanup();
        throw UserQuitted();
    }
    if (choice == USER_CONFIRM_QUIT) {
        SPDLOG_INFO("The patient chose the home button of the quit screen: the battery ends");
        engine.cleanup();
        throw UserGoToAccueil();
    }
    if (choice != USER_CANCEL_QUIT) {
        // The interrupted step was not completed: taking this for its end would record an
        // interrupted trial as an answer, so the battery stops instead.
        SPDLOG_ERROR("The quit screen ended without a choice (result {})", choice);
        throw std::runtime_error(TEST_FAILURE);
    }
    return choice;
}

int executeOneTest(Engine& engine, std::uint32_t twait1, std::uint32_t twait2, const std::string& image_path,
                   const std::string& click_image_path) {
    // Read before the trial starts, so a missing or invalid setting throws before a picture is
    // shown.
    const std::uint32_t click_wait_time = setting_ms("click_wait_time");
    return repeat_on_resume(engine, [&] {
        set_background(engine, WHITE);
        return engine.executeOneTest(twait1, twait2, image_path, click_image_path, click_wait_time);
    });
}

void displayImageUntilUnClicked(Engine& engine, const std::string& image_path, std::uint32_t timeout_ms) {
    repeat_on_resume(engine, [&] {
        set_background(engine, WHITE);
        return engine.displayImageUntilUnClicked(image_path, timeout_ms);
    });
}

// Sets no background of its own: the picture appears on the colour set last. An engine failure is
// thrown from inside the step and so ends the loop instead of being returned as a result.
void displayImageFor(Engine& engine, const std::string& image_path, std::uint32_t time) {
    repeat_on_resume(engine, [&] {
        const int result = engine.displayImageFor(image_path, time);
        if (result == PROGRAM_FAILURE) {
            SPDLOG_ERROR("the slide {} cannot be shown", image_path);
            throw std::runtime_error("Program Failure");
        }
        return result;
    });
}

// The first two slides pass on their own after 1500 ms and 400 ms; the third waits for the button.
// Each is a separate step, so resuming from the quit screen restarts the interrupted slide and not
// the whole series.
void display_3_in_1s(Engine& engine, const std::string& first, const std::string& second, const std::string& third,
                     const std::string& button_path) {
    // Set here because displayImageFor leaves the background alone; without it the first two
    // slides could appear on the colour of an earlier screen.
    if (const std::optional<Colour> background = background_for_button(button_path))
        set_background(engine, *background);
    displayImageFor(engine, first, FIRST_OF_3_MS);
    displayImageFor(engine, second, SECOND_OF_3_MS);
    displayUntilButtonClicked(engine, third, button_path, SLIDES_TIMEOUT);
}

} // namespace constants
