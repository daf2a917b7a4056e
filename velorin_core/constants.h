#pragma once
// What every phase of the battery shares: where the fixed slides and buttons are, the
// protocol settings, the engine's result codes, the two signals of the quit screen, and
// the calls that wrap the engine's screens and trials (background colour, quit screen,
// and the same step again when the patient resumes).

#include "velorin_core/Engine.h"

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "stimora/result_codes.h"

namespace constants {

// ---- Loading -------------------------------------------------------------------------

// Binds the protocol folder (the one holding "Images/" and "config.json") and reads the
// protocol settings from its "config.json". Start-up calls it first, before the picture
// catalogues and the pre-test picture are loaded. Throws std::runtime_error naming the
// file when it is missing, unreadable or not one JSON object.
void load(const std::filesystem::path& protocol_folder);

// Reads the protocol settings from `settings_file` alone (load() calls it).
void load_settings(const std::filesystem::path& settings_file);

// The settings as read; members are looked up when they are used.
const nlohmann::ordered_json& CONFIG();

// A millisecond setting: a whole number from 0 to 4294967295. A seconds setting: a
// number from 0 to 4294967.295, so that any time drawn from it fits the engine's
// milliseconds. Both throw std::runtime_error naming the member and the file when it is
// missing or out of range.
std::uint32_t setting_ms(const std::string& key);
double setting_seconds(const std::string& key);

// ---- Files ---------------------------------------------------------------------------

// Absolute texts, as handed to the engine; valid once load() has run.
std::string PROTOCOL_DIR(); // the protocol folder, ending in "/"
std::string IMG_DIR();      // PROTOCOL_DIR() + "Images/"
std::string WHITE_BUTTON_NEXT();
std::string BLUE_BUTTON_NEXT();
std::string GOLDEN_BUTTON_NEXT();
std::string CLICK_BLEU_FILE();
std::string CLICK_VIOLET_FILE();
std::string DECLICK_BLEU_FIlE();
std::string DECLICK_VIOLET_FILE();
std::string EXIT_CONFIRMATION();
std::string BUTTON_ACCUEIL();
std::string BUTTON_REPRENDRE();
std::string BUTTON_EXIT();

// The battery's language picks the folder of its slides and buttons: French files sit in
// "slides/" and "buttons/" themselves, another language's in "slides/<lang>/" and
// "buttons/<lang>/" under the same names. A file that language lacks is taken in French,
// with one log line per file until the language is set again (each battery sets it).
// `lang` is the configuration's, a language code or a locale name whose language part is
// taken, as the window's catalogue takes it ("en" of "en_GB.UTF-8"). Throws
// std::runtime_error when that part is not a lower-case language code such as "en".
void set_language(const std::string& lang);
const std::string& language();

// The language part of a locale name: "en" of "en", "en_GB.UTF-8" or "en@quot".
std::string_view language_code(std::string_view locale_name);

// The slide or button file of that name in the battery's language, as above;
// slide(name) adds ".svg" to a slide name.
std::string slide_file(const std::string& file_name);
std::string slide(const std::string& name);
// slide(name) of each name, in order.
std::vector<std::string> slides(std::initializer_list<std::string> names);
std::string button_file(const std::string& file_name);

// ---- Colours and times -----------------------------------------------------------------

struct Colour {
    std::uint8_t r, g, b, alpha;
    bool operator==(const Colour&) const = default;
};
inline constexpr Colour WHITE{255, 255, 255, 255};
inline constexpr Colour DARK_BLUE{21, 30, 102, 255};
inline constexpr Colour BEIGE{209, 182, 136, 255};

// The background a slide with this next button is shown on; none for any other button.
std::optional<Colour> background_for_button(const std::string& button_path);

inline constexpr std::uint32_t SLIDES_TIMEOUT = 3600000; // one hour
inline constexpr std::uint32_t FIRST_OF_3_MS = 1500;
inline constexpr std::uint32_t SECOND_OF_3_MS = 400;

// ---- Result codes (the engine's) ---------------------------------------------------------

using result_codes::FAUSSE_REPONSE;
using result_codes::GOOD;
using result_codes::NON_REPONSE;
using result_codes::PROGRAM_FAILURE;
using result_codes::USER_ASK_QUIT;
using result_codes::USER_CANCEL_QUIT;
using result_codes::USER_CONFIRM_QUIT;
using result_codes::USER_CONFIRM_QUIT_ALL;

// "OK", "NR", "FR", or null for every other code: the trial record's `code`.
nlohmann::ordered_json response_code_to_string(int code);

// ---- Trial records -------------------------------------------------------------------------
// Each phase sets its keys in its own documented order; these two fill the shared ones.

// `twait2` and `img_path` from the setting and the picture's path relative to IMG_DIR.
void add_twait2_and_img_path(nlohmann::ordered_json& record, std::uint32_t twait2, const std::string& picture);
// `code` and `trep` from a finished trial: read the response time right after the call.
void add_code_and_trep(nlohmann::ordered_json& record, int code, const Engine& engine);

// ---- Errors ------------------------------------------------------------------------------

// The patient chose "quit" on the quit screen; the engine is already released.
class UserQuitted : public std::runtime_error {
public:
    UserQuitted() : std::runtime_error("User quitted") {}
};

// The patient chose "home" on the quit screen; the engine is already released.
class UserGoToAccueil : public std::runtime_error {
public:
    UserGoToAccueil() : std::runtime_error("Go to accueil") {}
};

// A phase met an engine failure or a result it cannot judge.
inline constexpr const char* TEST_FAILURE = "Program failure while executing test";

// ---- Engine calls --------------------------------------------------------------------------

void displayUntilButtonClicked(Engine& engine, const std::string& image_path, const std::string& button_path,
                               std::uint32_t timeout_ms = SLIDES_TIMEOUT);
// The quit screen: home and quit release the engine and raise their signal; resume returns
// USER_CANCEL_QUIT. A screen that ends without one of the three choices raises TEST_FAILURE,
// so an interrupted step never counts as done.
int askConfirmationThenQuit(Engine& engine);
int executeOneTest(Engine& engine, std::uint32_t twait1, std::uint32_t twait2, const std::string& image_path,
                   const std::string& click_image_path);
void displayImageUntilUnClicked(Engine& engine, const std::string& image_path,
                                std::uint32_t timeout_ms = SLIDES_TIMEOUT);
void displayImageFor(Engine& engine, const std::string& image_path, std::uint32_t time);
void display_3_in_1s(Engine& engine, const std::string& first, const std::string& second, const std::string& third,
                     const std::string& button_path = WHITE_BUTTON_NEXT());

} // namespace constants
