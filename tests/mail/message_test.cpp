// Filling the templates and composing the three messages, without a server.

#include <glib.h>
#include <gtest/gtest.h>

#include "tests/mail/mail_test_support.h"
#include "velorin_core/json_text.h"
#include "velorin_store/config.h"
#include "velorin_store/mailing.h"

using namespace mail_test;
using nlohmann::ordered_json;

namespace {

// GoogleTest builds a new fixture for each test, so a template, setting or record changed in one
// test does not reach the next. Mailer is given no path: it finds the templates through the
// installation, which therefore has to exist before the first call.
class Templates : public ::testing::Test {
protected:
    TestInstallation installation;
    // A private copy that tests may edit. The expected texts below rest on its values, such as the
    // code shown as A1B2C3 and the sitting 2024-05-02-1430.
    ordered_json patient = saved_patient();
};

// $VERSION is the beginning of $VERSIONVL. Replacing $VERSION first would turn $VERSIONVL into
// "expert-v1VL", so the longer name has to be filled first.
TEST_F(Templates, EveryOccurrenceIsReplacedAndVersionVlBeforeVersion) {
    // A placeholder that occurs twice shows up a replacement that stops after the first
    // occurrence.
    installation.write_template("email_patient.html", "[$CLINICIEN_NAME|$CODE_PATIENT|$CODE_PATIENT]");
    installation.write_template("email_clinicien.html", "[$HEURE_PASSATION $CODE_PATIENT $HEURE_PASSATION]");
    installation.write_template("email_request_report.html",
                                "[$VERSIONVL][$VERSION][$VERSION$VERSIONVL][$CODE_CLINICIEN $CODE_PATIENT "
                                "$HEURE_PASSATION][$CODE_PATIENT]");
    EXPECT_EQ(Mailer::email_message(patient), "[dr.dupont@cabinet.example|A1B2C3|A1B2C3]");
    EXPECT_EQ(Mailer::clinicien_email_message(patient), "[2024-05-02-1430 A1B2C3 2024-05-02-1430]");
    // The third bracket puts the two versions side by side: "expert-v1" followed by "1.0.0 (build
    // 2024-05-01)" reads "expert-v11.0.0 (build 2024-05-01)".
    EXPECT_EQ(Mailer::request_report_email_message(patient),
              "[1.0.0 (build 2024-05-01)][expert-v1][expert-v11.0.0 (build 2024-05-01)]"
              "[dr.dupont@cabinet.example A1B2C3 2024-05-02-1430][A1B2C3]");
}

TEST_F(Templates, ValuesAreInsertedUnchangedAndTemplatesReadAfresh) {
    // The value holds "<", ">" and "&", which an HTML escape would rewrite, and a two-byte letter.
    // It is expected back byte for byte.
    patient["clinicien"] = "Dr <Zoé> & Cie";
    installation.write_template("email_patient.html", "$CLINICIEN_NAME");
    EXPECT_EQ(Mailer::email_message(patient), "Dr <Zoé> & Cie");
    // The same file is rewritten between two calls in one process, so a template kept in memory
    // after the first call would give the old text here.
    installation.write_template("email_patient.html", "autre : $CLINICIEN_NAME");
    EXPECT_EQ(Mailer::email_message(patient), "autre : Dr <Zoé> & Cie");
}

TEST_F(Templates, AShortPatientCodeIsTheFirstSixCharacters) {
    installation.write_template("email_patient.html", "$CODE_PATIENT");
    // Eight letters of two UTF-8 bytes each. Six characters are twelve bytes; a cut after six
    // bytes would give "ÉÈÀ", and a cut after an odd number of bytes would split a letter.
    patient["code_patient"] = "ÉÈÀÙÂÊÎÔ";
    EXPECT_EQ(Mailer::email_message(patient), "ÉÈÀÙÂÊ");
    // A code shorter than six characters is used whole, without padding or an error.
    patient["code_patient"] = "ABC";
    EXPECT_EQ(Mailer::email_message(patient), "ABC");
}

TEST_F(Templates, MissingRecordKeyOrTemplateFails) {
    // The report request is the message that needs all five keys, so one function serves for each
    // of them.
    for (const char* key : {"code_patient", "testdate", "clinicien", "velorin_version", "version"}) {
        SCOPED_TRACE(key);
        // A fresh copy for each key keeps exactly one key missing at a time; otherwise a later
        // round could fail on a key erased earlier.
        ordered_json incomplete = patient;
        incomplete.erase(key);
        try {
            Mailer::request_report_email_message(incomplete);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& failure) {
            EXPECT_NE(std::string(failure.what()).find(key), std::string::npos) << failure.what();
        }
    }
    // The French template is the one the other languages fall back on, so once it is gone there is
    // nothing left to send and the call must throw.
    std::filesystem::remove(installation.gui_dir() / "email_clinicien.html");
    EXPECT_THROW(Mailer::clinicien_email_message(patient), std::runtime_error);
}

// The shipped templates: well-formed markup, each placeholder of its table present, and
// nothing that looks like a placeholder left once filled.
TEST_F(Templates, ShippedTemplatesAreWellFormedAndCompletelyFilled) {
    const struct {
        const char* name;
        std::vector<std::string> placeholders;
        std::function<std::string(const ordered_json&)> fill;
    } templates[] = {
        {"email_patient.html", {"$CLINICIEN_NAME", "$CODE_PATIENT"}, Mailer::email_message},
        {"email_clinicien.html", {"$CODE_PATIENT", "$HEURE_PASSATION"}, Mailer::clinicien_email_message},
        {"email_request_report.html",
         {"$CODE_PATIENT", "$HEURE_PASSATION", "$CODE_CLINICIEN", "$VERSIONVL", "$VERSION"},
         Mailer::request_report_email_message},
    };
    for (const auto& [name, placeholders, fill] : templates) {
        SCOPED_TRACE(name);
        const std::string text = test_helpers::read_file(installation.gui_dir() / name);
        for (const std::string& placeholder : placeholders)
            EXPECT_NE(text.find(placeholder), std::string::npos) << placeholder;

        const std::string filled = fill(patient);
        EXPECT_TRUE(g_utf8_validate(filled.c_str(), static_cast<gssize>(filled.size()), nullptr));
        for (std::size_t dollar = filled.find('$'); dollar != std::string::npos; dollar = filled.find('$', dollar + 1))
            EXPECT_FALSE(g_ascii_isupper(filled[dollar + 1])) << "left unfilled: " << filled.substr(dollar, 20);
        EXPECT_NE(filled.find("A1B2C3"), std::string::npos);
        EXPECT_EQ(filled.find("A1B2C3D"), std::string::npos);

        const GMarkupParser no_callbacks{};
        GMarkupParseContext* context = g_markup_parse_context_new(&no_callbacks, GMarkupParseFlags{}, nullptr, nullptr);
        GError* error = nullptr;
        // GMarkup takes the document type declaration as passthrough; the rest must nest.
        const bool well_formed = g_markup_parse_context_parse(context, filled.c_str(), -1, &error) &&
                                 g_markup_parse_context_end_parse(context, &error);
        EXPECT_TRUE(well_formed) << (error ? error->message : "");
        if (error)
            g_error_free(error);
        g_markup_parse_context_free(context);
    }
}

// These tests compose messages and read them back without sending them, so the server address in
// the configuration is never contacted and any valid port would do.
class Composition : public ::testing::Test {
protected:
    void SetUp() override {
        installation.install_clinician_config("127.0.0.1", 465, server_login, server_password);
        test_helpers::write_file(installation.folder() / "result.velorin", result_bytes);
    }

    TestInstallation installation;
    // The length is given because the first byte is NUL: built from the literal alone, the string
    // would be empty. The bytes include a lone dot line and values that are not UTF-8, which a
    // text encoding of the attachment would damage.
    const std::string result_bytes = std::string("\x00\x01\xff\r\n.\r\nbinary\x80", 15);
};

TEST_F(Composition, ReportRequestGoesFromTheClinicianToTheService) {
    const ordered_json config = message_config(saved_patient());
    const mailing::MessagePtr message =
        Mailer::_create_report_request_email(installation.folder() / "result.velorin", config);
    // The message is rendered and parsed again, so the checks bear on the bytes to be sent and not
    // on the object that was built.
    const ParsedMail mail = parse_mail(mailing::render(*message));
    EXPECT_EQ(mail.subject, "Velorin demande de rapport");
    EXPECT_EQ(mail.from, "dr.dupont@cabinet.example");
    EXPECT_EQ(mail.to, service_results);
    // Line ends in the rendered message are CR LF, while the filled template is compared without
    // carriage returns.
    EXPECT_EQ(without_carriage_returns(mail.body), Mailer::request_report_email_message(saved_patient()));
    EXPECT_EQ(mail.attachment_name, "result.velorin");
    EXPECT_EQ(mail.attachment_bytes, result_bytes);
}

TEST_F(Composition, RenderedMessageUsesCrlfLineEnds) {
    const mailing::MessagePtr message =
        Mailer::_create_result_email(installation.folder() / "result.velorin", message_config(saved_patient()));
    const std::string bytes = mailing::render(*message);
    // The first empty line separates the headers from the body; without it there would be no
    // message to walk through.
    ASSERT_NE(bytes.find("\r\n\r\n"), std::string::npos);
    std::size_t line_start = 0;
    // Cuts the message at each CR LF. For "ab\r\nc\r\n" the ends are found at 2 and 5 and
    // line_start goes from 0 to 4 to 7, the size. A CR or LF still inside a line is therefore one
    // that stands alone.
    for (std::size_t end = bytes.find("\r\n"); end != std::string::npos; end = bytes.find("\r\n", line_start)) {
        const std::string line = bytes.substr(line_start, end - line_start);
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << "bare line break in: " << line;
        // The limit of 998 leaves out the CR LF itself, as does the line cut here.
        EXPECT_LE(line.size(), 998u) << "line beyond SMTP's limit";
        line_start = end + 2;
    }
    // Holds only if the last line ended in CR LF too; an unfinished line would leave bytes after
    // line_start.
    EXPECT_EQ(line_start, bytes.size());
}

TEST_F(Composition, ClinicianAddressThatCouldForgeHeadersIsRefused) {
    // One address per way of going wrong: a line break that would start a header of its own, a
    // display name around the address, two addresses in one, and no "@" at all.
    for (const char* address : {"dr@cabinet.example\r\nBcc: everyone@example.org", "Dr <dr@cabinet.example>",
                                "a@b.example, c@d.example", "no-at-sign"}) {
        SCOPED_TRACE(address);
        ordered_json patient = saved_patient();
        patient["clinicien_email"] = address;
        // The clinician is the recipient of the invitation but the sender of the report request,
        // so the address is tried in both places.
        EXPECT_THROW(Mailer::_create_invitation_email(message_config(patient)), std::runtime_error);
        EXPECT_THROW(
            Mailer::_create_report_request_email(installation.folder() / "result.velorin", message_config(patient)),
            std::runtime_error);
    }
}

TEST_F(Composition, MessageWithoutPatientOrResultFileFails) {
    // The installed configuration is used as it is, without passing through message_config, so it
    // has no patient record for the invitation to draw on.
    ordered_json config = VLGuiConfig::get_config();
    EXPECT_THROW(Mailer::_create_invitation_email(config), std::runtime_error);
    EXPECT_THROW(
        Mailer::_create_result_email(installation.folder() / "missing.velorin", message_config(saved_patient())),
        std::runtime_error);
    // A directory exists, so a mere test for existence would let it through; it has to fail when
    // its bytes are to be read.
    EXPECT_THROW(Mailer::_create_result_email(installation.folder(), message_config(saved_patient())),
                 std::runtime_error);
}

} // namespace
