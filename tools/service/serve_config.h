#pragma once
// The configuration of `velorin-service serve`: one JSON file that holds the results
// mailbox, the SMTP account the reports go out through, the database, the private key's
// path, the mailbox's folders and the polling interval. It holds passwords, so it, like the
// private key, must be its owner's alone.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace serve {

struct MailboxSettings {
    std::string host;
    long port = 993;
    std::string user;
    std::string password;
    std::string inbox = "INBOX";
    std::string done_folder;
    std::string rejected_folder;
};

struct SmtpSettings {
    std::string server;
    long port = 465;
    std::string login;
    std::string password;
    std::string from; // the service's address, sender of every report
};

struct Config {
    MailboxSettings mailbox;
    SmtpSettings smtp;
    std::string database; // a libpq connection string or URI
    std::filesystem::path private_key;
    std::chrono::seconds poll_interval{30};
    std::chrono::seconds connect_timeout{15};
    std::chrono::seconds exchange_timeout{120};
    std::optional<std::filesystem::path> ca_file; // authorities trusted instead of the system's
};

// The bytes of a file that must be readable by its owner only: a regular file, owned by
// the user the program runs as, with no permission for its group or others. Throws
// std::runtime_error naming the file and saying how to fix it otherwise.
std::string read_owner_only(const std::filesystem::path& path, const std::string& what);

// Reads and checks the configuration file, and checks that the private key's file is its
// owner's alone. Throws std::runtime_error naming the setting that is missing or wrong; no
// message ever quotes a password.
Config load_config(const std::filesystem::path& path);

// The mailbox's URL as libcurl takes it: "imaps://host:port/" and the folder, if any.
std::string mailbox_url(const MailboxSettings& mailbox, const std::string& folder = "");

} // namespace serve
