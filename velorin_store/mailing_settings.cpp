/*
 * Reads the mail settings from a JSON file in the interface folder into a checked Settings value,
 * and finds the e-mail template for a language. load_settings parses the file, refuses keys it
 * does not know, then hands the same JSON object to one small reader per kind of value. A reader
 * returns a valid value, or a default where the setting is optional, and otherwise throws through
 * refuse, so a caller never gets half-checked settings. Nothing is cached: an edit to the file
 * counts from the next call. The address check also serves the message composition.
 */
#include "velorin_store/mailing_settings.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string_view>

#include <spdlog/spdlog.h>

#include "velorin_core/constants.h"
#include "velorin_core/file_io.h"
#include "velorin_core/json_input.h"
#include "velorin_core/paths.h"

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace mailing {

namespace {

// Every key that load_settings reads must be listed here, or a file that uses it is refused. The
// list turns a misspelt optional key into an error instead of a silent default.
constexpr std::array known_settings{"invitation_sender_address", "service_results_address", "mail_scramble_key",
                                    "connect_timeout_seconds",   "overall_timeout_seconds", "ca_file",
                                    "installation_command"};
// The package's own file name varies with its version and architecture: the patient runs
// the command in the folder where the package was saved.
constexpr const char* default_installation_command = "sudo apt install ./velorin_*.deb";
// The defaults are returned without passing the range check of timeout_setting, so they must
// themselves stay between 1 second and longest_timeout.
constexpr std::chrono::seconds default_connect_timeout{20};
constexpr std::chrono::seconds default_overall_timeout{120};
constexpr std::chrono::seconds longest_timeout{3600};

// Being noreturn, it lets the readers go straight on after a failed check, without a return of
// their own.
[[noreturn]] void refuse(const fs::path& file, const std::string& problem) {
    throw std::runtime_error("Mail settings " + file.string() + ": " + problem);
}

ordered_json read_json_object(const fs::path& file) {
    const char* what = "mail settings file";
    ordered_json settings = json_input::parse(file_io::read_all(file, what), what, file);
    // This must come before the loop: items() on an array would give its indexes as keys and
    // report an unknown setting "0".
    if (!settings.is_object())
        refuse(file, "is not a JSON object");
    for (const auto& [key, value] : settings.items())
        if (std::find(known_settings.begin(), known_settings.end(), key) == known_settings.end())
            refuse(file, "unknown setting \"" + key + "\"");
    return settings;
}

// There is no fallback: both addresses are required.
std::string address_setting(const fs::path& file, const ordered_json& settings, const char* key) {
    if (!settings.contains(key) || !settings[key].is_string())
        refuse(file, std::string("\"") + key + "\" is missing or not a text");
    const std::string address = settings[key].get<std::string>();
    if (!is_plain_address(address))
        refuse(file, std::string("\"") + key + "\" is not an e-mail address: \"" + address + "\"");
    return address;
}

// -1 marks a character that is not a hexadecimal digit; 'c' and 'C' both give 12.
int hex_value(char digit) {
    if (digit >= '0' && digit <= '9')
        return digit - '0';
    if (digit >= 'a' && digit <= 'f')
        return digit - 'a' + 10;
    if (digit >= 'A' && digit <= 'F')
        return digit - 'A' + 10;
    return -1;
}

ScrambleKey key_setting(const fs::path& file, const ordered_json& settings) {
    const char* problem = "\"mail_scramble_key\" must be 32 hexadecimal digits (16 bytes)";
    if (!settings.contains("mail_scramble_key") || !settings["mail_scramble_key"].is_string())
        refuse(file, problem);
    const std::string hex = settings["mail_scramble_key"].get<std::string>();
    ScrambleKey key{};
    // The exact length keeps the index 2 * i + 1 below within the text: its highest value is 31.
    if (hex.size() != 2 * key.size())
        refuse(file, problem);
    for (std::size_t i = 0; i < key.size(); ++i) {
        const int high = hex_value(hex[2 * i]);
        const int low = hex_value(hex[2 * i + 1]);
        if (high < 0 || low < 0)
            refuse(file, problem);
        // Two digits make a byte, the high one first: "a7" gives 10 * 16 + 7 = 167. The largest
        // pair, "ff", gives 255 and still fits.
        key[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return key;
}

std::chrono::seconds timeout_setting(const fs::path& file, const ordered_json& settings, const char* key,
                                     std::chrono::seconds fallback) {
    if (!settings.contains(key))
        return fallback;
    const ordered_json& value = settings[key];
    // The type is tested first, so 20.5 or "20" is refused here before any conversion. 1 and 3600
    // pass, 0 and 3601 do not, and an unsigned number too large for long long turns negative and
    // fails the lower bound. A null is refused as well, unlike for "ca_file".
    if (!value.is_number_integer() || value.get<long long>() < 1 || value.get<long long>() > longest_timeout.count())
        refuse(file, std::string("\"") + key + "\" must be a whole number of seconds from 1 to " +
                         std::to_string(longest_timeout.count()));
    return std::chrono::seconds(value.get<long long>());
}

// No value means the system's authorities. An absolute path is kept as it is, since joining it to
// the settings folder replaces that folder.
std::optional<fs::path> ca_file_setting(const fs::path& file, const ordered_json& settings) {
    if (!settings.contains("ca_file") || settings["ca_file"].is_null())
        return std::nullopt;
    if (!settings["ca_file"].is_string() || settings["ca_file"].get<std::string>().empty())
        refuse(file, "\"ca_file\" must be the path of a PEM file, or null for the system's authorities");
    // A relative path is read beside the settings file, wherever the program runs from.
    const fs::path ca = file.parent_path() / settings["ca_file"].get<std::string>();
    if (!fs::is_regular_file(ca))
        refuse(file, "\"ca_file\" names " + ca.string() + ", which is not a readable file");
    return ca;
}

// An empty text is an error, not a request for the fallback.
std::string text_setting(const fs::path& file, const ordered_json& settings, const char* key, const char* fallback) {
    if (!settings.contains(key))
        return fallback;
    if (!settings[key].is_string() || settings[key].get<std::string>().empty())
        refuse(file, std::string("\"") + key + "\" must be a text that is not empty");
    return settings[key].get<std::string>();
}

} // namespace

fs::path settings_file() { return paths::gui_dir() / "mail_settings.json"; }

// The translated file stands beside the French one, with the language before the extension: for
// the code "en", "email_patient.html" becomes "email_patient.en.html".
fs::path template_file(std::string_view french_name, std::string_view lang) {
    const fs::path french = paths::gui_dir() / french_name;
    const std::string_view language = constants::language_code(lang);
    // An empty language code gives the French template without a warning.
    if (language.empty() || language == "fr")
        return french;
    fs::path translated = french;
    translated.replace_extension(std::string(language) + french.extension().string());
    // With the error code, a path that cannot be examined counts as absent and leads to the French
    // template instead of an exception.
    std::error_code ec;
    if (fs::is_regular_file(translated, ec))
        return translated;
    SPDLOG_WARN("No e-mail template {} for the language \"{}\": the French one is sent", translated.string(), lang);
    return french;
}

// The readers run in the order written, so a file with several faults reports the first in this
// order.
Settings load_settings() {
    const fs::path file = settings_file();
    const ordered_json settings = read_json_object(file);
    Settings loaded{
        .invitation_sender_address = address_setting(file, settings, "invitation_sender_address"),
        .service_results_address = address_setting(file, settings, "service_results_address"),
        .scramble_key = key_setting(file, settings),
        .connect_timeout = timeout_setting(file, settings, "connect_timeout_seconds", default_connect_timeout),
        .overall_timeout = timeout_setting(file, settings, "overall_timeout_seconds", default_overall_timeout),
        .ca_file = ca_file_setting(file, settings),
        .installation_command = text_setting(file, settings, "installation_command", default_installation_command),
    };
    return loaded;
}

// Checks the form only: one "@" with something on each side. "a@b" passes; "@b", "a@" and "a@b@c"
// do not.
bool is_plain_address(std::string_view address) {
    const auto at = address.find('@');
    if (at == std::string_view::npos || at == 0 || at + 1 == address.size() ||
        address.find('@', at + 1) != std::string_view::npos)
        return false;
    return std::none_of(address.begin(), address.end(), [](char c) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and be
        // refused as control characters; with it, accented letters in UTF-8 pass.
        const auto byte = static_cast<unsigned char>(c);
        return byte <= ' ' || byte == 0x7F || std::string_view("<>()[]\\,;:\"").find(c) != std::string_view::npos;
    });
}

} // namespace mailing
