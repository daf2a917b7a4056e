#pragma once
// The configuration store: the installation's configuration record, cached for the run,
// and the data directory under which every file the program writes lives. Also opens and
// closes the main log, which lives in that directory.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "velorin_store/age_limits.h"

class VLGuiConfig {
public:
    VLGuiConfig() = delete;

    // Raised by get_config when no configuration is stored.
    class NoConfigError : public std::runtime_error {
    public:
        NoConfigError() : std::runtime_error("No config file found") {}
    };

    // Raised when a record does not pass validation; the text names the key or value.
    class InvalidConfigError : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // Linux: $XDG_DATA_HOME/Velorin when that variable holds an absolute path, otherwise
    // ~/.local/share/Velorin; macOS: ~/Library/Application Support/Velorin; Windows:
    // %USERPROFILE%/AppData/Roaming/Velorin. Remembered and returned.
    static std::filesystem::path get_datadir();

    // Creates the data directory with any missing parents, readable by their owner only
    // (0700); an existing one is left alone.
    static void create_data_dir();

    // The current configuration, read from "config.json" on first use (not validated);
    // always an independent copy. Throws NoConfigError when there is no "config.json".
    static nlohmann::ordered_json get_config();

    // What the window and the patient record use of the configuration, under the names the
    // configuration file gives them. The mail account stays with the mail code, which reads it
    // only to send.
    struct Settings {
        std::string clinicien;
        age_limits::Limits limites_age{};
        std::string lang;
        std::string type;
        // The record that an invitation carries; present in patient mode only.
        std::optional<nlohmann::ordered_json> patient;

        bool clinician_mode() const { return type == "clinicien"; }
    };

    // The current configuration's settings, read once per record the store holds. Throws
    // std::runtime_error, naming the key and what to do, when the record cannot serve the
    // window (a missing text, age limits that give no lower and upper age, patient mode
    // without a patient).
    static const Settings& get_settings();

    // Throws InvalidConfigError naming the offending key or value when `config` is not a
    // configuration record that set_config would accept.
    static void validate(const nlohmann::ordered_json& config);

    // Validate, cache and write "config.json". A refused record changes nothing.
    static void set_config(const nlohmann::ordered_json& config);
    static void set_config_force(const nlohmann::ordered_json& config);

    // Reads a configuration file (UTF-8, a leading byte-order mark skipped) and installs it.
    static void set_config_from_file(const std::filesystem::path& path);

    // Writes the cached record to "config.json" in the data directory, atomically.
    static void save();

    // Opens data directory / `relative` in the desktop's file manager, without waiting.
    static void show_data_folder(const std::filesystem::path& relative);

    // Opens "velorin.log" in the data directory, rolls it over, and makes it and standard
    // error the outputs of spdlog's default logger at debug threshold. A log file that
    // cannot be opened or rolled over throws std::filesystem::filesystem_error carrying
    // the system's error code (std::errc::permission_denied when access is refused).
    static void start_logging();

    // Flushes and closes every log output; later entries go to standard error only.
    static void shutdown_logging();

    // Drops the cached record so the next get_config reads "config.json" again. The cache
    // otherwise lives for the whole run; tests use this to start from an empty store.
    static void forget_loaded_config();
};
