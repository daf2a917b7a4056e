#pragma once
// The mail settings that ship with the installation, in "mail_settings.json" of the
// interface folder. They are read afresh for every send, so an installation can change
// them without restarting the program.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "velorin_store/mailing.h"

namespace mailing {

struct Settings {
    std::string invitation_sender_address; // sender of every invitation
    std::string service_results_address;   // sender of results, recipient of report requests
    ScrambleKey scramble_key;
    std::chrono::seconds connect_timeout;         // TCP connection and TLS handshake
    std::chrono::seconds overall_timeout;         // the whole exchange with the server
    std::optional<std::filesystem::path> ca_file; // authorities trusted instead of the system's
    std::string installation_command;             // how the invited patient installs Velorin
};

std::filesystem::path settings_file();

// The HTML template `french_name` ("email_patient.html") in the language `lang` of a
// configuration: the French file itself for French, "<stem>.<language>.html" beside it for
// another language, its language read from the locale name ("en" of "en_GB.UTF-8"). A
// language without its own template gets the French one, and the log says so.
std::filesystem::path template_file(std::string_view french_name, std::string_view lang);

// Reads and checks settings_file(). Throws std::runtime_error naming the file and the
// missing or malformed setting.
Settings load_settings();

// Whether `address` is a plain mailbox (local@domain) that can stand in an envelope and a
// header as it is: no spaces, controls, angle brackets, quotes or list separators.
bool is_plain_address(std::string_view address);

} // namespace mailing
