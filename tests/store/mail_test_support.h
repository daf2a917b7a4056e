#pragma once
// Real parts for the mail tests: the TLS mail server of the test support, an installation
// folder with its own mail settings, and a reader for the messages the server received.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/ChildProcess.h"
#include "tests/support/SmtpTestServer.h"
#include "tests/support/test_helpers.h"
#include "velorin_store/mailing.h"

namespace mail_test {

using namespace std::chrono_literals;

// The process and TLS mail server support the mail tests share with the others.
using test_support::CertificateFiles;
using test_support::ChildProcess;
using test_support::closed_port;
using test_support::refused_recipient;
using test_support::server_login;
using test_support::server_password;
using test_support::SilentListener;
using test_support::SmtpTestServer;
using test_support::TestAuthority;
using test_support::wait_until;

struct ToolRun {
    int exit_code;
    std::string output; // standard output and error together
};

// Runs a program to its end with `input` on its standard input.
ToolRun run_with_input(const std::vector<std::string>& argv, const std::string& input);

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
    std::string message_id; // without its angle brackets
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
