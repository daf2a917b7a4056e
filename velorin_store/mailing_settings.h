#pragma once
// The mail settings that ship with the installation, in "mail_settings.json" of the
// interface folder. They are read afresh for every send, so an installation can change
// them without restarting the program.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "velorin_store/mailing.h"

namespace mailing {

struct Settings {
    std::string invitation_sender_address; // sender of every invitation
    std::string service_results_address;   // sender of results, recipient of report requests
    ScrambleKey scramble_key;
    std::chrono::seconds connect_timeout;         // TCP connection and TLS handshake
    std::chrono::seconds overall_timeout;         // the whole exchange with the server
    std::optional<std::filesystem::path> ca_file; // authorities trusted instead of the system's
};

std::filesystem::path settings_file();

// Reads and checks settings_file(). Throws std::runtime_error naming the file and the
// missing or malformed setting.
Settings load_settings();

// Whether `address` is a plain mailbox (local@domain) that can stand in an envelope and a
// header as it is: no spaces, controls, angle brackets, quotes or list separators.
bool is_plain_address(std::string_view address);

} // namespace mailing
