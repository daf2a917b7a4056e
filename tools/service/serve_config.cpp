/*
 * Reads the service's JSON configuration and checks its values, so that a bad one stops the
 * program at the start with a message naming it. load_config() takes the file through
 * read_owner_only(), then passes each section to helpers that return a checked value or throw
 * through refuse(). mailbox_url() is the counterpart of read_mailbox_url(): it joins host, port
 * and folder again and relies on the checks made here.
 */
#include "tools/service/serve_config.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "velorin_core/json_input.h"
#include "velorin_store/mailing_settings.h"
#include "velorin_store/mailing_transport.h"

using nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace serve {

namespace {

// Closes the file on each way out of read_owner_only(), the throws included. A copy would close
// the same descriptor twice, so keep a single one.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0)
            ::close(fd);
    }
};

[[noreturn]] void refuse(const std::string& what) { throw std::runtime_error("The service's configuration " + what); }

// Returns a reference into `object`, which must outlive it. The key is tested first because
// operator[] on a const object is undefined for a missing one. An empty `where` stands for the top
// level; otherwise the message reads like: has no "user" in "mailbox".
const ordered_json& member(const ordered_json& object, const char* key, const char* where) {
    if (!object.is_object() || !object.contains(key))
        refuse(std::string("has no \"") + key + "\"" + (*where ? std::string(" in \"") + where + "\"" : ""));
    return object[key];
}

std::string text(const ordered_json& object, const char* key, const char* where = "") {
    const ordered_json& value = member(object, key, where);
    if (!value.is_string() || value.get<std::string>().empty())
        refuse(std::string("\"") + key + "\" must be a text that is not empty");
    return value.get<std::string>();
}

// The fallback serves only when the key is absent: null, "30" and 30.0 are refused, not replaced.
// Both bounds are allowed, so a port of 65535 passes and 65536 does not.
long whole_number(const ordered_json& object, const char* key, long fallback, long low, long high) {
    if (!object.contains(key))
        return fallback;
    const ordered_json& value = object[key];
    if (!value.is_number_integer() || value.get<long long>() < low || value.get<long long>() > high)
        refuse(std::string("\"") + key + "\" must be a whole number from " + std::to_string(low) + " to " +
               std::to_string(high));
    return value.get<long>();
}

// A bare host name, as the mail code accepts it: nothing that could change the URL.
std::string host_name(const std::string& host, const char* key) {
    if (!mailing::is_host_name(host))
        refuse(std::string("\"") + key + "\" is not a host name: " + host);
    return host;
}

// "imaps://host[:port]" with nothing after it: TLS from the first byte, always.
void read_mailbox_url(const std::string& url, MailboxSettings& mailbox) {
    constexpr std::string_view scheme = "imaps://";
    if (!url.starts_with(scheme))
        refuse("mailbox \"url\" must begin with imaps:// (TLS from the first byte): " + url);
    std::string rest = url.substr(scheme.size());
    if (rest.ends_with('/'))
        rest.pop_back();
    const std::size_t colon = rest.rfind(':');
    const bool bracketed = rest.starts_with('[');
    // The colons inside an IPv6 address are not port separators, so in a bracketed host only one
    // after the "]" counts. "[::1]:993" gives port 993 and "[::1]"; "[::1]" alone has its last
    // colon inside the brackets and names no port.
    if (colon != std::string::npos && (!bracketed || colon > rest.find(']'))) {
        const std::string port = rest.substr(colon + 1);
        rest.resize(colon);
        // The length and digit tests come first, so std::stol gets one to five digits and can
        // neither throw nor overflow; they also refuse a sign or a space, which it would accept.
        if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
            std::stol(port) < 1 || std::stol(port) > 65535)
            refuse("mailbox \"url\" has no valid port: " + url);
        mailbox.port = std::stol(port);
    }
    // The host is kept without brackets; mailbox_url() puts them back.
    if (bracketed && rest.ends_with(']'))
        rest = rest.substr(1, rest.size() - 2);
    mailbox.host = host_name(rest, "url");
}

// A folder's name goes into IMAP commands and URLs: plain printable ASCII only.
std::string folder_name(const ordered_json& folders, const char* key, const std::string& fallback) {
    const std::string name = folders.contains(key) ? text(folders, key, "folders") : fallback;
    // The fallback names go through this check too. Bytes outside ASCII are refused whether char
    // is signed (below 0x21) or not (above 0x7E). Without "/", a nested folder such as
    // "Archive/done" cannot be named.
    for (const char c : name)
        if (c < 0x21 || c > 0x7E || c == '"' || c == '\\' || c == '%' || c == '*' || c == '/' || c == '?' || c == ';' ||
            c == '#')
            refuse(std::string("folder \"") + key + "\" must be a plain ASCII name without spaces: " + name);
    return name;
}

} // namespace

// Returns the file's bytes if it is a regular file of the service's user, closed to group and
// others. The checks are made on the open descriptor and not on the path, so the file checked is
// the file read even if the path is replaced meanwhile.
std::string read_owner_only(const fs::path& path, const std::string& what) {
    // O_NOFOLLOW makes the opening fail when the last part of the path is a symbolic link.
    Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
    if (file.fd < 0)
        throw std::runtime_error("Cannot open the " + what + " " + path.string() + ": " + std::strerror(errno));
    struct stat status {};
    if (::fstat(file.fd, &status) != 0 || !S_ISREG(status.st_mode))
        throw std::runtime_error("The " + what + " " + path.string() + " is not a regular file");
    if (status.st_uid != ::geteuid())
        throw std::runtime_error("The " + what + " " + path.string() + " belongs to another user (uid " +
                                 std::to_string(status.st_uid) + "); it must belong to the user the service runs as");
    // One group or other bit is enough to refuse: 0640 fails, 0600 and 0400 pass.
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        throw std::runtime_error("The " + what + " " + path.string() +
                                 " can be read or changed by others than its owner; run: chmod 600 " + path.string());
    std::string bytes;
    char buffer[8192];
    for (;;) {
        // A read may return less than the buffer holds or be interrupted by a signal, so only a
        // count of 0 ends the loop.
        const ssize_t count = ::read(file.fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            throw std::runtime_error("Cannot read the " + what + " " + path.string() + ": " + std::strerror(errno));
        if (count == 0)
            return bytes;
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
}

Config load_config(const fs::path& path) {
    const ordered_json json =
        json_input::parse(read_owner_only(path, "configuration file"), "configuration file", path);
    if (!json.is_object())
        refuse("file " + path.string() + " holds no JSON object");
    Config config;

    const ordered_json& mailbox = member(json, "mailbox", "");
    read_mailbox_url(text(mailbox, "url", "mailbox"), config.mailbox);
    config.mailbox.user = text(mailbox, "user", "mailbox");
    config.mailbox.password = text(mailbox, "password", "mailbox");

    // A named object, because the reference below may bind to it and needs it alive to the end of
    // the function. Without "folders", the three names take their defaults.
    const ordered_json no_folders = ordered_json::object();
    const ordered_json& folders = json.contains("folders") ? json["folders"] : no_folders;
    config.mailbox.inbox = folder_name(folders, "inbox", "INBOX");
    config.mailbox.done_folder = folder_name(folders, "done", "Velorin-done");
    config.mailbox.rejected_folder = folder_name(folders, "rejected", "Velorin-rejected");
    // A handled message moved to the inbox would be found again at each poll. Done and rejected
    // may be one and the same folder.
    if (config.mailbox.done_folder == config.mailbox.inbox || config.mailbox.rejected_folder == config.mailbox.inbox)
        refuse("folders \"done\" and \"rejected\" must differ from the inbox");

    const ordered_json& smtp = member(json, "smtp", "");
    config.smtp.server = host_name(text(smtp, "server", "smtp"), "server");
    config.smtp.port = whole_number(smtp, "port", 465, 1, 65535);
    config.smtp.login = text(smtp, "login", "smtp");
    config.smtp.password = text(smtp, "password", "smtp");
    config.smtp.from = text(smtp, "from", "smtp");
    if (!mailing::is_plain_address(config.smtp.from))
        refuse("smtp \"from\" is not a plain e-mail address: " + config.smtp.from);

    config.database = text(json, "database");
    config.private_key = text(json, "private_key");
    // Relative to the configuration file, not to the working directory: "key.pem" named in
    // /etc/velorin/serve.json is /etc/velorin/key.pem.
    if (config.private_key.is_relative())
        config.private_key = path.parent_path() / config.private_key;
    // Called for its checks alone, the bytes being dropped: a key file with the wrong owner or
    // mode is refused here, before the service is built.
    read_owner_only(config.private_key, "private key file");

    // The lower bound of 1 keeps run() from polling without a pause.
    config.poll_interval = std::chrono::seconds(whole_number(json, "poll_seconds", 30, 1, 86400));
    config.connect_timeout = std::chrono::seconds(whole_number(json, "connect_timeout_seconds", 15, 1, 600));
    config.exchange_timeout = std::chrono::seconds(whole_number(json, "timeout_seconds", 120, 1, 3600));
    if (json.contains("ca_file"))
        config.ca_file = fs::path(text(json, "ca_file"));
    return config;
}

std::string mailbox_url(const MailboxSettings& mailbox, const std::string& folder) {
    const bool ipv6 = mailbox.host.find(':') != std::string::npos;
    return "imaps://" + (ipv6 ? "[" + mailbox.host + "]" : mailbox.host) + ":" + std::to_string(mailbox.port) + "/" +
           folder;
}

} // namespace serve
