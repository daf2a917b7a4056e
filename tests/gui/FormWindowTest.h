#pragma once
// The operator window as the form, rating and saving tests use it: typing as a keyboard
// does, focus changes, the marks of rejected values, the stars shown.

#include <cstddef>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/gui/WindowTest.h"
#include "tests/gui/form_record.h"
#include "tests/store/mail_test_support.h"

namespace form_window_test {

class FormWindowTest : public window_test::WindowTest {
protected:
    // The protocol folder gets the service's public key, so that results can be saved.
    void SetUp() override;

    // Inserts `text` one character at a time at the cursor, as typing does.
    static void type_keys(const std::string& entry, const std::string& text);
    // Types `text` on the keyboard into the entry, which takes the focus first: a key press
    // and release per character, through the window's key handling and the input method.
    static void press_keys(const std::string& entry, const std::string& text);
    static void clear_entry(const std::string& entry);
    static std::string entry_text(const std::string& entry);
    // Whether the widget carries the style class of a rejected value.
    static bool marked_invalid(const std::string& name);
    // Sends the widget a focus-in (true) or focus-out (false) event.
    static void focus(const std::string& name, bool in);
    static const nlohmann::ordered_json& record() { return form_record(); }
    // "*" for a solid star and "-" for an empty one, star1 to star5; "?" for anything else.
    static std::string stars_shown();
    // The clinician registers a patient in person and starts the test; the runner skips the
    // battery of a first name with "qjzw". The window is then on the end page.
    void test_in_person();
    // Sends a star the pointer's entering (true) or leaving (false).
    static void hover(const std::string& star, bool entering);
};

// The window sending to a real SMTP server with implicit TLS: one test authority and one
// server for the whole suite, and an installation whose mail settings trust that authority.
class MailWindowTest : public FormWindowTest {
protected:
    struct Shared {
        test_helpers::TempDir folder;
        mail_test::TestAuthority authority{folder.path()};
        mail_test::CertificateFiles certificate = authority.issue("mail-127-0-0-1", "IP:127.0.0.1");
        mail_test::SmtpTestServer server{folder.path(), certificate};
    };
    static inline std::unique_ptr<Shared> shared;
    static void SetUpTestSuite();
    static void TearDownTestSuite();

    // The installation below moves VELORIN_ROOT to a folder of its own, whose mail settings
    // are the test's; the rest of the interface folder is the one the tests were given.
    struct GivenRoot {
        std::string root;
        GivenRoot();
        ~GivenRoot();
    } given;
    mail_test::TestInstallation installation;

    // Every dialog is answered OK.
    void SetUp() override;

    // Without the test's authority, the server's certificate is refused: every send fails.
    void trust_the_server(bool trusted) const;
    // `config` with the test server's account, or with a port on which nothing listens.
    static nlohmann::ordered_json with_account(nlohmann::ordered_json config, bool server_up = true);
    // How many messages the server has received.
    static std::size_t messages();
};

} // namespace form_window_test
