/*
 * Finds the user's data folder, keeps the JSON configuration there and directs the program's log
 * to a file beside it. The record is read from disk when first asked for and then served from a
 * cache, from which the typed settings are derived in turn. Installing a new record validates it,
 * puts it in the cache and writes it out, restoring the old one if the write fails. Both caches
 * and the folder path are shared by the whole process without a lock, so calls must not overlap.
 */
#include "velorin_store/config.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <gio/gio.h>
#include <pwd.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include "owners/glib_owners.h"
#include "velorin_core/atomic_file.h"
#include "velorin_core/file_io.h"
#include "velorin_core/json_input.h"
#include "velorin_core/json_text.h"
#include "velorin_store/log_sink.h"

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

constexpr std::string_view app_folder = "Velorin";
constexpr std::string_view config_file_name = "config.json";
constexpr std::string_view log_file_name = "velorin.log";
constexpr std::size_t log_max_bytes = 1000000;
constexpr int log_backups = 3;
constexpr std::string_view utf8_bom = "\xEF\xBB\xBF";

// The store's process-wide state: the cached record (null or empty: nothing loaded) and
// the data directory once computed.
ordered_json cached_config;
// Filled by get_datadir(). get_config and start_logging read it directly, which works only because
// each calls create_data_dir() first.
fs::path data_dir;
// Read from cached_config on first use; dropped whenever cached_config changes.
std::optional<VLGuiConfig::Settings> cached_settings;

bool config_loaded() { return !cached_config.is_null() && !cached_config.empty(); }

// The key is looked for first because operator[] on a const JSON object has undefined behaviour
// when the key is absent. The reference points into `config` and lasts no longer than it does.
const ordered_json& required(const ordered_json& config, const char* key) {
    if (!config.contains(key))
        throw std::runtime_error(std::string("The configuration has no \"") + key + "\"");
    return config[key];
}

// The error message quotes the value found, so do not use this for the keys of the mail account.
std::string required_text(const ordered_json& config, const char* key) {
    const ordered_json& value = required(config, key);
    if (!value.is_string())
        throw std::runtime_error(std::string("The configuration's \"") + key + "\" must be a text, not " +
                                 value.dump());
    return value.get<std::string>();
}

// Checks presence and types itself, since a record that get_config has read from disk has not been
// through ConfigValidator.
VLGuiConfig::Settings read_settings(const ordered_json& config) {
    VLGuiConfig::Settings settings;
    settings.clinicien = required_text(config, "clinicien");
    settings.lang = required_text(config, "lang");
    settings.type = required_text(config, "type");
    const ordered_json& limits = required(config, "limites_age");
    // A list such as [12, 66] gives 12 as the lower limit and 66 as the upper one; [12] gives
    // nothing and is refused below.
    const std::optional<age_limits::Limits> read = age_limits::read(limits);
    if (!read)
        throw std::runtime_error("The configuration's age limits (\"limites_age\") must give a lower and an upper "
                                 "age; this one gives " +
                                 limits.dump() + ". Install a configuration made by velorin-setup.");
    settings.limites_age = *read;
    // A patient is kept in either mode when the record has one; its absence is an error in patient
    // mode only.
    if (config.contains("patient"))
        settings.patient = config["patient"];
    else if (settings.type == "patient")
        throw std::runtime_error("This installation is in patient mode but its configuration names no patient. "
                                 "Open the invitation file that the clinician sent with Velorin again.");
    return settings;
}

fs::path home_directory() {
#if defined(_WIN32)
    const char* home = std::getenv("USERPROFILE");
#else
    const char* home = std::getenv("HOME");
#endif
    // An empty variable counts as unset. Returning it would give an empty path, and the data
    // folder would then depend on the directory the program was started from.
    if (home && *home)
        return home;
#if !defined(_WIN32)
    // Serves a process started without HOME: the password database still knows the user's
    // directory.
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && *entry->pw_dir)
        return entry->pw_dir;
#endif
    throw std::runtime_error("Cannot find the user's home directory to place Velorin's data in");
}

fs::path platform_data_dir() {
#if defined(_WIN32)
    return home_directory() / "AppData" / "Roaming" / app_folder;
#elif defined(__APPLE__)
    return home_directory() / "Library" / "Application Support" / app_folder;
#else
    // The XDG base directory rules ignore a relative XDG_DATA_HOME.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && fs::path(xdg).is_absolute())
        return fs::path(xdg) / app_folder;
    return home_directory() / ".local" / "share" / app_folder;
#endif
}

// Creates `dir` and its missing parents readable by their owner only, as the XDG base
// directory rules ask: the folder holds the correspondence file, which links codes to names.
// Folders that exist are left as they are.
void create_private_directories(const fs::path& dir) {
    std::error_code ec;
    if (fs::is_directory(dir, ec))
        return;
    // Climbs to the nearest existing folder, then creates downwards as the calls return. With only
    // /home/u present, .local is made first, then share, then Velorin, because mkdir creates one
    // level at a time.
    if (dir.has_relative_path() && dir.parent_path() != dir)
        create_private_directories(dir.parent_path());
    if (::mkdir(dir.c_str(), 0700) != 0) {
        // Saved at once, because the is_directory call below may change errno.
        const int error = errno;
        // Another process may create the folder between the check above and mkdir; that counts as
        // success. A plain file of the same name also gives EEXIST but is not a directory, so it
        // still throws.
        if (!(error == EEXIST && fs::is_directory(dir, ec)))
            throw fs::filesystem_error("Cannot create Velorin's data directory", dir,
                                       std::error_code(error, std::generic_category()));
    }
}

ordered_json read_config_file(const fs::path& path, const std::string& what) {
    const std::string bytes = file_io::read_all(path, what);
    // Only a view: `bytes` must stay alive and unchanged until the parse has finished.
    std::string_view text = bytes;
    // Some editors put a byte order mark before UTF-8 text. It is three bytes long and not part of
    // the JSON, so the view starts after it.
    if (text.starts_with(utf8_bom))
        text.remove_prefix(utf8_bom.size());
    return json_input::parse(text, what, path);
}

// Validation rules of a configuration record. Messages name the key, and the value where
// it is not part of the mail account (whose values are never shown).
class ConfigValidator {
public:
    // The order matters: the record must be an object before its keys are looked at, and a key
    // must be present before its type is read through operator[]. The first rule broken throws, so
    // one call reports one problem.
    static void check(const ordered_json& config) {
        if (!config.is_object())
            refuse("The configuration must be a JSON object, not " + type_of(config));
        // "patient" is allowed here but missing from the required list below, as a clinician's
        // record need not have one.
        allow_only(config, {"clinicien", "limites_age", "mailing", "lang", "type", "patient"}, "");
        for (const char* key : {"clinicien", "limites_age", "mailing", "lang", "type"})
            require(config, key, "");
        for (const char* key : {"clinicien", "lang", "type"})
            require_text(config, key, "");
        check_age_limits(config["limites_age"]);
        check_mailing(config["mailing"]);
        // get_ref throws on any other type; the text check above has already made sure of a
        // string.
        const std::string& type = config["type"].get_ref<const std::string&>();
        if (type != "clinicien" && type != "patient")
            refuse("Configuration key \"type\" must be \"clinicien\" or \"patient\", not " +
                   json_text::dump_utf8(type));
    }

private:
    [[noreturn]] static void refuse(const std::string& why) { throw VLGuiConfig::InvalidConfigError(why); }

    static std::string type_of(const ordered_json& value) { return std::string("a ") + value.type_name(); }

    // `prefix` is used only in the message: an unknown key "port" inside "mailing" is reported as
    // "mailing.port".
    static void allow_only(const ordered_json& object, std::initializer_list<std::string_view> keys,
                           const std::string& prefix) {
        for (const auto& [key, value] : object.items())
            if (std::find(keys.begin(), keys.end(), key) == keys.end())
                refuse("Unknown configuration key " + json_text::dump_utf8(prefix + key));
    }

    static void require(const ordered_json& object, const char* key, const std::string& prefix) {
        if (!object.contains(key))
            refuse("Missing configuration key \"" + prefix + key + "\"");
    }

    static void require_text(const ordered_json& object, const char* key, const std::string& prefix) {
        if (!object[key].is_string())
            refuse("Configuration key \"" + prefix + key + "\" must be a text, not " + type_of(object[key]));
    }

    static void check_age_limits(const ordered_json& limits) {
        if (!limits.is_array())
            refuse("Configuration key \"limites_age\" must be a list of integers, not " + type_of(limits));
        // Tests the JSON type, not the value: 12 passes, while 12.0 is stored as a floating-point
        // number and is refused.
        for (std::size_t i = 0; i < limits.size(); ++i)
            if (!limits[i].is_number_integer())
                refuse("Configuration key \"limites_age\" must hold integers only, not " +
                       json_text::dump_utf8(limits[i]));
    }

    static void check_mailing(const ordered_json& mailing) {
        if (!mailing.is_object())
            refuse("Configuration key \"mailing\" must be an object, not " + type_of(mailing));
        allow_only(mailing, {"smtp_server", "smtp_port", "login", "pwd"}, "mailing.");
        for (const char* key : {"smtp_server", "smtp_port", "login", "pwd"})
            require(mailing, key, "mailing.");
        for (const char* key : {"smtp_server", "login", "pwd"})
            require_text(mailing, key, "mailing.");
        // A port written as text, such as "25", is refused; it has to be a JSON number.
        if (!mailing["smtp_port"].is_number_integer())
            refuse("Configuration key \"mailing.smtp_port\" must be an integer, not " + type_of(mailing["smtp_port"]));
    }
};

} // namespace

// Computed afresh at each call, so a change of the environment variables takes effect. The call
// also refreshes the shared path that other functions read.
fs::path VLGuiConfig::get_datadir() {
    data_dir = platform_data_dir();
    return data_dir;
}

void VLGuiConfig::create_data_dir() { create_private_directories(get_datadir()); }

ordered_json VLGuiConfig::get_config() {
    if (!config_loaded()) {
        create_data_dir();
        const fs::path path = data_dir / config_file_name;
        // An absent file has its own exception type, so a caller can tell it from a file that
        // cannot be read or parsed.
        if (!fs::exists(path))
            throw NoConfigError();
        // If reading throws, the cache stays unloaded and the next call tries the file again.
        cached_config = read_config_file(path, "stored configuration");
        cached_settings.reset();
    }
    return cached_config;
}

// The reference lasts until the cached settings are dropped or derived again, for example by
// set_config_force or forget_loaded_config. Copy what must outlive such a call.
const VLGuiConfig::Settings& VLGuiConfig::get_settings() {
    if (!config_loaded() || !cached_settings)
        cached_settings = read_settings(get_config());
    return *cached_settings;
}

void VLGuiConfig::validate(const ordered_json& config) { ConfigValidator::check(config); }

void VLGuiConfig::set_config(const ordered_json& config) { set_config_force(config); }

void VLGuiConfig::set_config_force(const ordered_json& config) {
    // Comes before any change, so a refused record touches neither the cache nor the disk.
    validate(config);
    create_data_dir();
    // The cache only takes the new record once it is on disk, so a failed write leaves the
    // store as it was.
    ordered_json previous = std::exchange(cached_config, config);
    // Stays empty after a failed write too, so the next get_settings derives the settings again
    // from the restored record.
    cached_settings.reset();
    // save() writes whatever the cache holds, which is why the new record is put there first and
    // taken out again on failure.
    try {
        save();
    } catch (...) {
        cached_config = std::move(previous);
        throw;
    }
    SPDLOG_INFO("Configuration installed ({} mode)", config["type"].get<std::string>());
}

void VLGuiConfig::set_config_from_file(const fs::path& path) {
    set_config(read_config_file(path, "configuration file"));
}

void VLGuiConfig::save() {
    // Without this check an empty cache would replace the stored configuration with "null" or
    // "{}".
    if (!config_loaded())
        throw std::runtime_error("No configuration is loaded: there is nothing to save");
    // The stored record carries the (scrambled) mail account: readable by its owner only.
    atomic_file::write(get_datadir() / config_file_name, json_text::dump_ascii(cached_config),
                       fs::perms::owner_read | fs::perms::owner_write);
}

void VLGuiConfig::show_data_folder(const fs::path& relative) {
    // An absolute `relative` would replace the data folder instead of being appended, as the /
    // operator of std::filesystem does.
    const fs::path folder = get_datadir() / relative;
    const owner::Owned<GFile> file = owner::adopt(g_file_new_for_path(folder.c_str()));
    // The URI form escapes what a path may hold freely: "Application Support" becomes
    // "Application%20Support".
    const owner::Text uri = owner::adopt_text(g_file_get_uri(file.get()));
    GError* raw_error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.get(), nullptr, &raw_error)) {
        const owner::Owned<GError> error = owner::adopt(raw_error);
        throw std::runtime_error("Cannot open the folder " + folder.string() + ": " +
                                 (error ? error->message : "no application opens folders"));
    }
}

void VLGuiConfig::start_logging() {
    create_data_dir();
    auto file = std::make_shared<log_sink::RollingFileSink>(data_dir / log_file_name, log_max_bytes, log_backups);
    // Done before the logger receives the sink, so no entry of this run is written ahead of it.
    file->roll_over();
    auto logger = std::make_shared<spdlog::logger>(
        "velorin", spdlog::sinks_init_list{file, std::make_shared<spdlog::sinks::stderr_sink_mt>()});
    // Set on the logger, which gives each of its sinks a copy, so the file and standard error show
    // entries alike.
    logger->set_formatter(std::make_unique<log_sink::EntryFormatter>());
    logger->set_level(spdlog::level::debug);
    // The SPDLOG_ macros write to the default logger, so entries reach the file only from here on.
    spdlog::set_default_logger(std::move(logger));
}

void VLGuiConfig::shutdown_logging() {
    // Must precede the replacement below: afterwards this logger is no longer the default one.
    spdlog::default_logger()->flush();
    // Entries issued after shutdown (late destructors) still reach standard error.
    auto console = std::make_shared<spdlog::logger>("velorin", std::make_shared<spdlog::sinks::stderr_sink_mt>());
    console->set_formatter(std::make_unique<log_sink::EntryFormatter>());
    console->set_level(spdlog::level::debug);
    // Replacing the logger releases the last hold on the file sink, which closes the file.
    spdlog::set_default_logger(std::move(console));
}

// Makes the next get_config read the file again. The settings go as well, since they were derived
// from the record dropped here.
void VLGuiConfig::forget_loaded_config() {
    cached_config = nullptr;
    cached_settings.reset();
}
