#pragma once
// Real parts for the mail tests: a certificate authority made with openssl, an SMTP server
// with implicit TLS (tests/mail/smtp_server.py) owned by the test, an installation folder
// with its own mail settings, and a reader for the messages the server received.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <sys/types.h>

#include "tests/result/test_helpers.h"
#include "velorin_gui/mailing.h"

namespace mail_test {

using namespace std::chrono_literals;

// A program started in the background; stopped (SIGTERM, then SIGKILL) when destroyed.
class ChildProcess {
public:
    // Standard input from `input` (a file), standard output and error to `output`.
    ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& input,
                 const std::filesystem::path& output);
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // Exit code once the program has ended, or nothing if it still runs.
    std::optional<int> exit_code();
    // Waits for the end until `deadline`; throws when the program still runs then.
    int wait(std::chrono::steady_clock::duration deadline);

private:
    pid_t pid_ = -1;
    std::optional<int> exit_code_;
};

struct ToolRun {
    int exit_code;
    std::string output; // standard output and error together
};

// Runs a program to its end with `input` on its standard input.
ToolRun run_with_input(const std::vector<std::string>& argv, const std::string& input);

// Waits until `condition` holds, checking it again and again until `timeout` has passed.
bool wait_until(const std::function<bool()>& condition, std::chrono::steady_clock::duration timeout = 20s);

struct CertificateFiles {
    std::filesystem::path certificate;
    std::filesystem::path key;
};

// A certificate authority made for the test run, and server certificates it signs.
class TestAuthority {
public:
    explicit TestAuthority(const std::filesystem::path& folder);
    const std::filesystem::path& certificate() const { return certificate_; }
    // `subject_alt_name` in openssl's form, e.g. "IP:127.0.0.1" or "DNS:mail.example.org".
    CertificateFiles issue(const std::string& name, const std::string& subject_alt_name) const;

private:
    std::filesystem::path folder_;
    std::filesystem::path certificate_;
    std::filesystem::path key_;
};

inline const std::string server_login = "cabinet.dupont@velorin-test.example";
inline const std::string server_password = "Mot-de-passe-Très-Secret-42";
inline const std::string refused_recipient = "refuse@velorin-test.example";

// The SMTP server with implicit TLS on 127.0.0.1, AUTH required for server_login and
// server_password, refusing refused_recipient. Every event it saw is in events(); the
// server is stopped when the object goes, and stops by itself if the test process dies.
class SmtpTestServer {
public:
    // `offer_plain` false: the server offers AUTH LOGIN only.
    SmtpTestServer(const std::filesystem::path& folder, const CertificateFiles& certificate, bool offer_plain = true);
    int port() const { return port_; }
    std::vector<nlohmann::json> events() const;
    std::vector<nlohmann::json> events(const std::string& kind) const;
    // Waits until an event of `kind` has been recorded beyond the first `already` ones.
    bool wait_for_event(const std::string& kind, std::size_t already = 0) const;

private:
    std::filesystem::path record_;
    std::unique_ptr<ChildProcess> process_;
    int port_ = 0;
};

// A listening socket on 127.0.0.1 that never accepts: connections hang in the handshake.
class SilentListener {
public:
    SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    ~SilentListener();
    int port() const { return port_; }
    // Waits until a client's connection is pending (connected, never answered); false when
    // none came within the time.
    bool wait_for_connection(std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

private:
    int socket_ = -1;
    int port_ = 0;
};

// A port on 127.0.0.1 where nothing listens.
int closed_port();

inline const mailing::ScrambleKey test_key{0x9c, 0x3e, 0x71, 0x05, 0xd2, 0x48, 0xaa, 0x10,
                                           0x67, 0xf3, 0x2b, 0x80, 0x5e, 0xc9, 0x14, 0xbd};
inline const std::string invitation_sender = "invitations@service-test.example";
inline const std::string service_results = "resultats@service-test.example";

// An installation for one test: a root folder whose velorin_gui holds the shipped
// templates and a mail_settings.json of the test, and HOME / XDG_DATA_HOME pointing into
// a temporary folder, so nothing of the real user's is read or written.
class TestInstallation {
public:
    TestInstallation();
    ~TestInstallation();
    const std::filesystem::path& folder() const { return temp_.path(); }
    std::filesystem::path gui_dir() const;
    std::filesystem::path data_dir() const;
    void write_settings(const nlohmann::ordered_json& settings) const;
    nlohmann::ordered_json default_settings(const std::optional<std::filesystem::path>& ca_file) const;
    // Replaces a template by the test's own text.
    void write_template(const std::string& name, const std::string& text) const;
    // Installs a clinician configuration whose account is scrambled with test_key.
    void install_clinician_config(const std::string& server, int port, const std::string& login,
                                  const std::string& password) const;

private:
    test_helpers::TempDir temp_;
    std::string given_root_; // VELORIN_ROOT before, set back at the end
};

// The parts of a received or rendered message that the tests look at.
struct ParsedMail {
    std::string subject;
    std::string from;
    std::string to;
    std::size_t part_count = 0;
    std::string body_type;
    std::string body_charset;
    std::string body;
    std::string attachment_type;
    std::string attachment_charset;
    std::string attachment_disposition;
    std::string attachment_name;
    std::string attachment_bytes;
};

ParsedMail parse_mail(const std::string& bytes);

// The bytes of a Base64 text, as the server records a received message's data.
std::string unbase64(const std::string& text);

// Text parts travel with CR LF line ends; the templates' own are LF.
std::string without_carriage_returns(std::string text);

// A patient record as the runner leaves it after saving.
nlohmann::ordered_json saved_patient();

// The message configuration that the interface hands to the mailer.
nlohmann::ordered_json message_config(const nlohmann::ordered_json& patient);

} // namespace mail_test
