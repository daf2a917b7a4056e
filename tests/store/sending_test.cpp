// The three e-mails sent end to end to a real SMTP server with implicit TLS, and every way
// a send can fail.

#include <csignal>
#include <thread>

#include <glib.h>
#include <gtest/gtest.h>

#include "tests/store/mail_test_support.h"
#include "velorin_core/json_text.h"
#include "velorin_core/termination.h"
#include "velorin_store/config.h"
#include "velorin_store/mailing.h"
#include "velorin_store/mailing_transport.h"

using namespace mail_test;
using nlohmann::json;
using nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

// GLib allocates the text and leaves it to the caller, so it is copied into a std::string before
// being freed.
std::string base64(const std::string& bytes) {
    gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string copy(text);
    g_free(text);
    return copy;
}

// Runs `send`, which must fail with a message holding `expected`; returns that message.
std::string failure_of(const std::function<void()>& send, const std::string& expected) {
    // Only std::runtime_error counts as the expected failure; any other exception leaves this
    // function and fails the test. If the send succeeds, that is recorded as a failure and the
    // result is empty.
    try {
        send();
    } catch (const std::runtime_error& failure) {
        EXPECT_NE(std::string(failure.what()).find(expected), std::string::npos) << failure.what();
        return failure.what();
    }
    ADD_FAILURE() << "the send succeeded; expected a failure with \"" << expected << "\"";
    return {};
}

class Sending : public ::testing::Test {
protected:
    // One authority and one server for the whole suite; stopped after the last test.
    struct Shared {
        // The order of these members matters: they are built from top to bottom, each from the
        // ones above it, and destroyed the other way round. The server is therefore gone before
        // the folder that it was given.
        test_helpers::TempDir folder;
        TestAuthority authority{folder.path()};
        CertificateFiles certificate = authority.issue("mail-127-0-0-1", "IP:127.0.0.1");
        SmtpTestServer server{folder.path(), certificate};
    };

    static void SetUpTestSuite() { shared = std::make_unique<Shared>(); }
    // Released here and not when the program's static objects are destroyed, so the server ends
    // with its suite.
    static void TearDownTestSuite() { shared.reset(); }

    void SetUp() override {
        // Stops the test when the suite's set-up did not get as far as creating the shared
        // objects; server() would otherwise go through a null pointer.
        ASSERT_TRUE(shared);
        // Names the test authority as the trusted one. Without it the server's certificate is
        // refused before any mail is sent, as one of the tests below shows.
        installation.write_settings(installation.default_settings(shared->authority.certificate()));
        installation.install_clinician_config("127.0.0.1", server().port(), server_login, server_password);
        test_helpers::write_file(result_file(), result_bytes);
        VLGuiConfig::start_logging();
    }

    // Runs before the installation member is destroyed, so logging has ended by the time the
    // installation that holds the log file goes away.
    void TearDown() override { VLGuiConfig::shutdown_logging(); }

    // The server outlives the single test and its events pile up, so the tests note how many there
    // are before a send and compare with that number afterwards.
    static SmtpTestServer& server() { return shared->server; }
    std::string log() const { return test_helpers::read_file(installation.data_dir() / "velorin.log"); }
    fs::path result_file() const {
        return installation.folder() / "2024-05-02-1430_dr__dupont_cabinet_example_A1B2C3_expert-v1.velorin";
    }
    // Starts from the default settings with the shared authority, so a test that changes the
    // limits still trusts the server's certificate.
    void use_timeouts(int connect_seconds, int overall_seconds) const {
        ordered_json settings = installation.default_settings(shared->authority.certificate());
        settings["connect_timeout_seconds"] = connect_seconds;
        settings["overall_timeout_seconds"] = overall_seconds;
        installation.write_settings(settings);
    }

    static inline std::unique_ptr<Shared> shared;
    TestInstallation installation;
    // Bytes that SMTP would mangle if sent as they are: a lone dot line, CR LF, NUL, 8-bit.
    const std::string result_bytes = std::string("\x00\x01\xff\r\n.\r\n..\r\nbinary\x80\x7f", 19);
};

TEST_F(Sending, TheThreeMessagesArriveWhole) {
    const ordered_json patient = saved_patient();
    const ordered_json config = message_config(patient);
    const std::string clinician = patient["clinicien_email"];
    // The three mails share one account but not their addresses: the invitation goes from the
    // invitation address to the clinician, the results from the service to the clinician, and the
    // report request from the clinician to the service.
    const struct Case {
        std::string operation;
        std::function<void()> send;
        std::string from, to, subject, body;
        std::string attachment_name, attachment_type, attachment_charset, attachment_bytes;
    } cases[] = {
        {"Sending invitation", [&] { Mailer::send_test_invitation(config); }, invitation_sender, clinician,
         "Velorin : votre fichier de configuration pour le test à domicile", Mailer::email_message(patient),
         "velorin_A1B2C3.velorin_config", "text/plain", "utf-8", json_text::dump_utf8(config)},
        {"Sending results", [&] { Mailer::send_test_results(result_file(), config); }, service_results, clinician,
         "Velorin reception data patient", Mailer::clinicien_email_message(patient), result_file().filename().string(),
         "application/octet-stream", "", result_bytes},
        {"Asking for report", [&] { Mailer::send_report_request(result_file(), config); }, clinician, service_results,
         "Velorin demande de rapport", Mailer::request_report_email_message(patient), result_file().filename().string(),
         "application/octet-stream", "", result_bytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        // Both counts are taken before the send, so the waits below can tell this mail's events
        // from those of earlier cases and tests.
        const std::size_t messages = server().events("message").size();
        const std::size_t quits = server().events("quit").size();
        c.send();
        ASSERT_TRUE(server().wait_for_event("message", messages));
        // The client must end the session with QUIT and not just drop the connection once the
        // message is accepted.
        EXPECT_TRUE(server().wait_for_event("quit", quits));

        const json received = server().events("message").back();
        EXPECT_EQ(received["ehlo"], "VelorinSMTPServer");
        // The login is the configured account's in all three cases, whatever address the mail is
        // from.
        EXPECT_EQ(received["login"], server_login);
        EXPECT_EQ(received["mail_from"], c.from);
        EXPECT_EQ(received["rcpt_tos"], json::array({c.to}));

        const ParsedMail mail = parse_mail(unbase64(received["data"]));
        EXPECT_EQ(mail.subject, c.subject);
        EXPECT_EQ(mail.from, c.from);
        EXPECT_EQ(mail.to, c.to);
        // An ASSERT, because the checks below describe exactly a body and an attachment and would
        // mean little with another number of parts.
        ASSERT_EQ(mail.part_count, 2u);
        EXPECT_EQ(mail.body_type, "text/html");
        EXPECT_EQ(mail.body_charset, "utf-8");
        EXPECT_EQ(without_carriage_returns(mail.body), c.body);
        EXPECT_EQ(mail.attachment_disposition, "attachment");
        EXPECT_EQ(mail.attachment_name, c.attachment_name);
        EXPECT_EQ(mail.attachment_type, c.attachment_type);
        EXPECT_EQ(mail.attachment_charset, c.attachment_charset);
        EXPECT_EQ(mail.attachment_bytes, c.attachment_bytes);

        // 235 is SMTP's reply to an accepted login. A send status of "none" stands for no refused
        // recipient; the test with a refused one finds its address and reply in the same place.
        const std::string log_text = log();
        EXPECT_NE(log_text.find(c.operation + " - login status : 235"), std::string::npos) << log_text;
        EXPECT_NE(log_text.find(c.operation + " - send message status : none"), std::string::npos) << log_text;
    }
    const std::string log_text = log();
    // AUTH PLAIN sends NUL, login, NUL and password in a single Base64 text. Encoding the pieces
    // separately gives different characters, so the joined form and the single ones are all looked
    // for. The leading NUL needs the counting constructor, because a literal "\0" would be taken
    // as an empty string.
    const std::string plain_credentials = std::string(1, '\0') + server_login + '\0' + server_password;
    for (const std::string& secret :
         {server_login, server_password, base64(plain_credentials), base64(server_login), base64(server_password)})
        EXPECT_EQ(log_text.find(secret), std::string::npos) << "the log holds " << secret;
}

// The message as Python's email module reads it: an independent MIME reader.
json python_parts(const std::string& message) {
    const test_helpers::TempDir folder;
    test_helpers::write_file(folder / "message.eml", message);
    const test_helpers::ProcessResult run =
        test_helpers::run_process({test_helpers::system_python, MAIL_PARTS_SCRIPT, (folder / "message.eml").string()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // After a failed run the result still has a "parts" list, though an empty one, so the caller
    // stops at its check for two parts and not at a JSON error that hides the script's output.
    return run.exit_code == 0 ? json::parse(run.out) : json::object({{"parts", json::array()}});
}

// Names with accents are the rule for this program's users. Every text part must arrive as
// the UTF-8 bytes it was given, labelled so (names whose accents fit ISO-8859-1 included,
// which a converting composer would send as Latin-1 bytes), and the invitation must install
// on the patient's installation as the very record the clinician's installation sent.
TEST_F(Sending, NamesArriveAsUtf8AndTheInvitationInstallsUnchanged) {
    const struct {
        const char* clinicien;
        const char* nom;
        const char* prenom;
    } names[] = {
        {"Dr Müller", "François", "Hélène"},   // every accent within ISO-8859-1
        {"Dr Œuvrard", "L’Hôte", "Cœur-Aimé"}, // "Œ", "’": beyond it
        {"Dr Ünal 🩺", "Nguyễn", "Zoë 😀"},  // emoji
    };
    for (const auto& [clinicien, nom, prenom] : names) {
        SCOPED_TRACE(clinicien);
        ordered_json patient = saved_patient();
        patient.erase("remarquesformulaire"); // its dash and quotes would make any composer pick UTF-8
        patient["clinicien"] = clinicien;
        patient["nom"] = nom;
        patient["prenom"] = prenom;
        ordered_json config = message_config(patient);
        // The name stands both in the patient record and in the configuration itself, so both are
        // changed before the whole configuration is compared after installing.
        config["clinicien"] = clinicien;
        const struct {
            const char* operation;
            std::function<void()> send;
            std::string body;
            std::string attachment; // the attachment's text, when it is one
        } mails[] = {
            {"invitation", [&] { Mailer::send_test_invitation(config); }, Mailer::email_message(patient),
             json_text::dump_utf8(config)},
            {"results", [&] { Mailer::send_test_results(result_file(), config); },
             Mailer::clinicien_email_message(patient), ""},
            {"report request", [&] { Mailer::send_report_request(result_file(), config); },
             Mailer::request_report_email_message(patient), ""},
        };
        // Filled by the first of the three mails, the one with a text attachment, and used after
        // the loop for the installation step.
        std::string invitation;
        for (const auto& mail : mails) {
            SCOPED_TRACE(mail.operation);
            const std::size_t messages = server().events("message").size();
            mail.send();
            ASSERT_TRUE(server().wait_for_event("message", messages));
            const json parsed = python_parts(unbase64(server().events("message").back()["data"]));
            ASSERT_EQ(parsed["parts"].size(), 2u) << parsed.dump();
            // Only text parts carry a character set, so the binary result file is passed over here
            // and compared by its bytes further down.
            for (const json& part : parsed["parts"]) {
                if (!part["type"].get<std::string>().starts_with("text/"))
                    continue;
                EXPECT_EQ(part["charset"], "utf-8") << part["type"];
                EXPECT_EQ(part["utf8"], true) << part["type"];
            }
            const json& body = parsed["parts"][0];
            EXPECT_EQ(body["type"], "text/html");
            // value() gives an empty text where the reader found none, so a missing text shows up
            // as a failed comparison and not as an exception.
            EXPECT_EQ(without_carriage_returns(body.value("text", "")), mail.body);
            const json& attachment = parsed["parts"][1];
            // An empty expected text marks the two mails whose attachment is the result file; for
            // the invitation the text is compared and kept.
            if (!mail.attachment.empty()) {
                EXPECT_EQ(attachment["type"], "text/plain");
                EXPECT_EQ(attachment.value("text", ""), mail.attachment);
                invitation = attachment.value("text", "");
            } else {
                EXPECT_EQ(unbase64(attachment.value("base64", "")), result_bytes);
            }
        }

        // The patient's installation: another data directory, same mail settings.
        const fs::path attachment = installation.folder() / "velorin_A1B2C3.velorin_config";
        test_helpers::write_file(attachment, invitation);
        // The value is copied into a string before the variable is changed, because a pointer from
        // getenv may no longer be valid after setenv. It is put back at the end of the iteration.
        const std::string clinician_data = std::getenv("XDG_DATA_HOME");
        ::setenv("XDG_DATA_HOME", (installation.folder() / "patient-home").c_str(), 1);
        // The configuration already loaded belongs to the clinician's directory. Unless it is
        // dropped, the comparison below could be answered from memory and say nothing about what
        // was installed.
        VLGuiConfig::forget_loaded_config();
        VLGuiConfig::set_config_from_file(attachment);
        const ordered_json installed = VLGuiConfig::get_config();
        EXPECT_EQ(installed, config);
        EXPECT_EQ(installed["patient"]["nom"], nom);
        // The account travels scrambled inside the configuration. The patient's side can read it
        // because it uses the same mail settings and so the same key.
        EXPECT_EQ(mailing::decode(installed["mailing"]["login"].get<std::string>()), server_login);
        ::setenv("XDG_DATA_HOME", clinician_data.c_str(), 1);
        // Dropped once more after the directory is restored, so the next name starts from the
        // clinician's configuration and not from the patient's.
        VLGuiConfig::forget_loaded_config();
    }
}

TEST_F(Sending, RefusedLoginEndsWithQuitAndSendsNothing) {
    // The account differs from the accepted one in its password alone, so connection and greeting
    // succeed and the login is the first step to fail.
    installation.install_clinician_config("127.0.0.1", server().port(), server_login, "not the password");
    const std::size_t auths = server().events("auth").size();
    const std::size_t quits = server().events("quit").size();
    const std::size_t messages = server().events("message").size();
    failure_of([&] { Mailer::send_report_request(result_file(), message_config(saved_patient())); },
               "refused the account's login and password");
    // QUIT ends the session, so once it has been recorded the counts of logins and messages below
    // are final for this send.
    ASSERT_TRUE(server().wait_for_event("quit", quits));
    ASSERT_EQ(server().events("auth").size(), auths + 1);
    EXPECT_EQ(server().events("auth").back()["success"], false);
    EXPECT_EQ(server().events("message").size(), messages);
    EXPECT_NE(log().find("Asking for report - login status : 535"), std::string::npos);
    // The log has the reply code 535, with which SMTP refuses a login, but must not have the
    // password that was tried.
    EXPECT_EQ(log().find("not the password"), std::string::npos);
}

TEST_F(Sending, UntrustedCertificateIsRefusedBeforeAnyCredentials) {
    // This certificate comes from the authority that the first case trusts, so the host name in it
    // is the one thing that can be wrong. The second case turns it round: the name fits, but the
    // authority is not among the trusted ones.
    const CertificateFiles elsewhere = shared->authority.issue("mail-elsewhere", "DNS:mail.elsewhere.example");
    test_helpers::TempDir folder;
    SmtpTestServer other_name_server(folder.path(), elsewhere);
    const struct {
        const char* name;
        SmtpTestServer& server;
        std::optional<fs::path> ca_file;
    } cases[] = {
        {"certificate for another host name", other_name_server, shared->authority.certificate()},
        {"certificate from an authority the system does not trust", server(), std::nullopt},
    };
    for (const auto& [name, smtp, ca_file] : cases) {
        SCOPED_TRACE(name);
        installation.write_settings(installation.default_settings(ca_file));
        installation.install_clinician_config("127.0.0.1", smtp.port(), server_login, server_password);
        const std::size_t greetings = smtp.events("ehlo").size();
        const std::size_t auths = smtp.events("auth").size();
        failure_of([&] { Mailer::send_test_results(result_file(), message_config(saved_patient())); },
                   "No secure connection to the mail server 127.0.0.1:" + std::to_string(smtp.port()));
        // TLS starts with the connection, before the first SMTP command. A certificate refused in
        // the handshake therefore leaves no greeting on the server, and without a greeting there
        // is no login either.
        EXPECT_EQ(smtp.events("ehlo").size(), greetings);
        EXPECT_EQ(smtp.events("auth").size(), auths);
    }
}

TEST_F(Sending, UnreachableServerFailsWithinTheTimeLimits) {
    const SilentListener silent;
    const struct {
        const char* name;
        int port;
        // In the two cases without a handshake one limit is 1 second and the other 30, then the
        // other way round. Each limit is thus shown to work by itself, since the other would end
        // the attempt far too late.
        int connect_seconds;
        int overall_seconds;
        const char* expected;
    } cases[] = {
        {"nothing listens", closed_port(), 5, 30, "Cannot reach the mail server"},
        {"no TLS handshake, connection limit", silent.port(), 1, 30, "did not answer in time"},
        {"no TLS handshake, overall limit", silent.port(), 30, 1, "did not answer in time"},
    };
    for (const auto& [name, port, connect_seconds, overall_seconds, expected] : cases) {
        SCOPED_TRACE(name);
        use_timeouts(connect_seconds, overall_seconds);
        installation.install_clinician_config("127.0.0.1", port, server_login, server_password);
        const auto start = std::chrono::steady_clock::now();
        failure_of([&] { Mailer::send_test_invitation(message_config(saved_patient())); }, expected);
        // Far below the other limit, so the right limit ended the attempt.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    }
}

// A termination signal while the server has accepted the connection and never answers: the
// send is abandoned at once when the program's signal handler cuts the connection, within
// a second when nothing cuts it, instead of at the time limits; the result file it was
// sending stays, and the log says so.
TEST_F(Sending, ATerminationAbandonsASendToAServerThatNeverAnswers) {
    const struct {
        const char* operation;
        // True for the way through the signal handler, which cuts the connection. False leaves the
        // send to notice the request by itself while it waits.
        bool cut;
        std::function<void()> send;
        std::string logged;
    } cases[] = {
        {"Asking for report", true,
         [&] { Mailer::send_report_request(result_file(), message_config(saved_patient())); },
         "Asking for report: abandoned, Velorin was asked to end by SIGTERM; the result file " +
             result_file().string() + " stays saved"},
        {"Sending invitation", false, [&] { Mailer::send_test_invitation(message_config(saved_patient())); },
         "Sending invitation: abandoned, Velorin was asked to end by SIGTERM {"},
    };
    // Limits of 60 and 120 seconds are far above the 3 seconds allowed below, so a send that ends
    // in time cannot have ended by running into them.
    use_timeouts(60, 120);
    for (const auto& [operation, cut, send, logged] : cases) {
        SCOPED_TRACE(operation);
        const SilentListener silent;
        installation.install_clinician_config("127.0.0.1", silent.port(), server_login, server_password);
        // Takes the termination request back when the iteration is left, including by a failed
        // ASSERT. A request left standing would abandon the sends of the next case and of later
        // tests.
        struct Cleared {
            ~Cleared() { termination::clear(); }
        } cleared;
        // Stays at the clock's epoch when the listener sees no connection, which the ASSERT below
        // takes as "never connected". The thread writes it and the test reads it only after join,
        // so no lock is needed.
        std::chrono::steady_clock::time_point signalled{};
        std::thread signaller([&, cut = cut] {
            if (silent.wait_for_connection())
                signalled = std::chrono::steady_clock::now();
            // The request comes before the cut, so a send woken by its closed connection finds the
            // reason already set and reports a termination, not a network error. It is made even
            // without a connection, so the test does not wait for the time limits.
            termination::request(SIGTERM);
            if (cut)
                mailing::interrupt_exchanges();
        });
        EXPECT_THROW(send(), termination::Terminated);
        // Taken before the join, so the time the other thread needs to finish is not counted as
        // part of the send.
        const auto ended = std::chrono::steady_clock::now();
        signaller.join();
        ASSERT_NE(signalled, std::chrono::steady_clock::time_point{}) << "the send never connected";
        // Three seconds leave room for the case without a cut, where the request may be noticed up
        // to a second late.
        EXPECT_LT(ended - signalled, std::chrono::seconds(3));
        EXPECT_EQ(test_helpers::read_file(result_file()), result_bytes);
        EXPECT_NE(log().find(logged), std::string::npos) << log();
    }
}

TEST_F(Sending, UnreadableResultFileFailsAfterLoginAndStillQuits) {
    // The position in the full list of events where this send begins; what earlier tests left on
    // the shared server lies before it.
    const std::size_t first_event = server().events().size();
    const std::size_t quits = server().events("quit").size();
    failure_of(
        [&] { Mailer::send_test_results(installation.folder() / "absent.velorin", message_config(saved_patient())); },
        "Cannot read the result file");
    ASSERT_TRUE(server().wait_for_event("quit", quits));
    std::vector<std::string> seen;
    const std::vector<json> events = server().events();
    for (std::size_t i = first_event; i < events.size(); ++i)
        seen.push_back(events[i]["event"]);
    // The exact sequence shows that the file is read only after the login, that no message was
    // delivered, and that the session was still closed properly.
    EXPECT_EQ(seen, (std::vector<std::string>{"ehlo", "auth", "quit"}));
    EXPECT_EQ(events.at(first_event + 1)["success"], true);
    EXPECT_NE(log().find("Sending results - login status : 235"), std::string::npos);
}

TEST_F(Sending, RefusedRecipientIsLoggedAndReported) {
    ordered_json patient = saved_patient();
    // The results mail goes to the clinician's address, so putting in the address that the server
    // refuses makes the recipient the one thing wrong with this send.
    patient["clinicien_email"] = refused_recipient;
    const std::size_t quits = server().events("quit").size();
    const std::size_t messages = server().events("message").size();
    // The address and the 550 reply must reach the caller as well as the log, so both texts are
    // checked.
    failure_of([&] { Mailer::send_test_results(result_file(), message_config(patient)); },
               "refused the recipient: " + refused_recipient + " (550");
    EXPECT_TRUE(server().wait_for_event("quit", quits));
    EXPECT_EQ(server().events("message").size(), messages);
    EXPECT_NE(log().find("Sending results - send message status : " + refused_recipient + " (550"), std::string::npos)
        << log();
}

TEST_F(Sending, AccountValuesThatDoNotUnscrambleAreRefusedBeforeConnecting) {
    const struct {
        const char* entry;
        std::string stored;
    } cases[] = {
        {"smtp_server", "127.0.0.1"},                   // never scrambled: not Base64
        {"login", "w7/Dv8O+w78="},                      // standard Base64 alphabet
        {"pwd", "_w=="},                                // Base64 of a byte that is not UTF-8
        {"pwd", mailing::encode("\xff\xfe", test_key)}, // unscrambles to bytes that are not UTF-8
    };
    for (const auto& [entry, stored] : cases) {
        SCOPED_TRACE(stored);
        // Reads the working configuration and replaces a single scrambled value by an unusable
        // one. The failure must name that entry in quotation marks, which shows that the right
        // value was blamed.
        ordered_json config = VLGuiConfig::get_config();
        config["mailing"][entry] = stored;
        VLGuiConfig::set_config(config);
        const std::size_t greetings = server().events("ehlo").size();
        failure_of([&] { Mailer::send_report_request(result_file(), message_config(saved_patient())); },
                   std::string("\"") + entry + "\"");
        // The values are unscrambled before any connection is opened, so the server must not have
        // seen a greeting.
        EXPECT_EQ(server().events("ehlo").size(), greetings);
        // Puts the working account back, so the next case again has just one faulty entry.
        installation.install_clinician_config("127.0.0.1", server().port(), server_login, server_password);
    }
}

TEST_F(Sending, ServerWithoutPlainLoginGetsTheNegotiatedOne) {
    test_helpers::TempDir folder;
    // A second server with the shared certificate that does not offer the PLAIN method, so the
    // client has to settle on another one the server supports.
    SmtpTestServer login_only(folder.path(), shared->certificate, {.offer_plain = false});
    installation.install_clinician_config("127.0.0.1", login_only.port(), server_login, server_password);
    Mailer::send_report_request(result_file(), message_config(saved_patient()));
    // No count is needed here: this server is new, so the first message it records is the one just
    // sent.
    ASSERT_TRUE(login_only.wait_for_event("message"));
    EXPECT_EQ(login_only.events("auth").back()["mechanism"], "LOGIN");
    EXPECT_EQ(login_only.events("message").back()["login"], server_login);
    EXPECT_NE(log().find("Asking for report - login status : 235"), std::string::npos);
    // The LOGIN method sends the password as a Base64 text of its own, so that form must not
    // appear in the log.
    EXPECT_EQ(log().find(base64(server_password)), std::string::npos);
}

TEST_F(Sending, ConfigurationWrittenBySetupToolSends) {
    const fs::path file = installation.folder() / "cabinet.velorin_config";
    // The password is given on standard input, ended by a line break, and is not among the
    // arguments.
    const ToolRun tool =
        run_with_input({VELORIN_SETUP_TOOL, "--clinicien", "Dr Martin", "--smtp-server", "127.0.0.1", "--smtp-port",
                        std::to_string(server().port()), "--login", server_login, file.string()},
                       server_password + "\n");
    ASSERT_EQ(tool.exit_code, 0) << tool.output;
    // Replaces the account that the fixture installed. The login seen by the server at the end can
    // then only come from the tool's file, which shows that the mailer can unscramble what the
    // tool wrote.
    VLGuiConfig::set_config_from_file(file);
    const std::size_t messages = server().events("message").size();
    Mailer::send_report_request(result_file(), message_config(saved_patient()));
    ASSERT_TRUE(server().wait_for_event("message", messages));
    EXPECT_EQ(server().events("message").back()["login"], server_login);
}

} // namespace
