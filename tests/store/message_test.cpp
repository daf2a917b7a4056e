// Filling the templates and composing the three messages, and the messages in English
// as the real SMTP server receives them.

#include <glib.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "owners/glib_owners.h"
#include "tests/store/mail_test_support.h"
#include "velorin_core/json_text.h"
#include "velorin_core/paths.h"
#include "velorin_store/config.h"
#include "velorin_store/mailing.h"
#include "velorin_store/translation.h"

using namespace mail_test;
using nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

// Points into the source tree, so the tests that use it check the templates as shipped and not
// what a test has written into its own installation.
const fs::path source_gui = fs::path(VELORIN_SOURCE_ROOT) / "velorin_gui";

// The shipped templates in other languages than French, beside the French ones that the
// test installation already holds.
void install_shipped_translations(const TestInstallation& installation) {
    for (const char* name : {"email_patient.en.html", "email_clinicien.en.html"})
        installation.write_template(name, test_helpers::read_file(source_gui / name));
}

// GoogleTest builds a new fixture object for each test, so a template overwritten, a settings file
// changed or a record key erased in one test cannot reach the next.
class Templates : public ::testing::Test {
protected:
    TestInstallation installation;
    ordered_json patient = saved_patient();
};

// "$VERSION" is the beginning of "$VERSIONVL", so the longer name has to be replaced first. The
// other way round, "$VERSIONVL" would become "expert-v1VL".
TEST_F(Templates, EveryOccurrenceIsReplacedAndVersionVlBeforeVersion) {
    installation.write_template("email_patient.html", "[$CLINICIEN_NAME|$CODE_PATIENT|$CODE_PATIENT]");
    installation.write_template("email_clinicien.html", "[$HEURE_PASSATION $CODE_PATIENT $HEURE_PASSATION]");
    // The third bracket puts the two version placeholders side by side without a separator.
    // "expert-v1" followed by "1.0.0 (build 2024-05-01)" reads "expert-v11.0.0 (build
    // 2024-05-01)", so the double 1 in the expected text is right.
    installation.write_template("email_request_report.html",
                                "[$VERSIONVL][$VERSION][$VERSION$VERSIONVL][$CODE_CLINICIEN $CODE_PATIENT "
                                "$HEURE_PASSATION][$CODE_PATIENT]");
    EXPECT_EQ(Mailer::email_message(patient), "[dr.dupont@cabinet.example|A1B2C3|A1B2C3]");
    EXPECT_EQ(Mailer::clinicien_email_message(patient), "[2024-05-02-1430 A1B2C3 2024-05-02-1430]");
    EXPECT_EQ(Mailer::request_report_email_message(patient),
              "[1.0.0 (build 2024-05-01)][expert-v1][expert-v11.0.0 (build 2024-05-01)]"
              "[dr.dupont@cabinet.example A1B2C3 2024-05-02-1430][A1B2C3]");
}

TEST_F(Templates, ValuesAreInsertedUnchangedAndTemplatesReadAfresh) {
    // The name holds "<", ">" and "&" to pin that filling does not escape values for HTML: they
    // reach the message exactly as the record has them. The template is then rewritten between two
    // calls, which would give the old text again if its content were cached.
    patient["clinicien"] = "Dr <Zoé> & Cie";
    installation.write_template("email_patient.html", "$CLINICIEN_NAME");
    EXPECT_EQ(Mailer::email_message(patient), "Dr <Zoé> & Cie");
    installation.write_template("email_patient.html", "autre : $CLINICIEN_NAME");
    EXPECT_EQ(Mailer::email_message(patient), "autre : Dr <Zoé> & Cie");
}

// The invitation tells the patient how to install Velorin: the mail settings' command, or
// the package's own when the settings name none; an empty command is refused.
TEST_F(Templates, TheInvitationCarriesTheInstallationCommandOfTheMailSettings) {
    installation.write_template("email_patient.html", "[$INSTALLATION_VELORIN]");
    EXPECT_EQ(Mailer::email_message(patient), "[sudo apt install ./velorin_*.deb]");
    // The settings file is written whole each time, with just the command changed, so a difference
    // in the filled text can come from nothing else. The call before this one ran on settings
    // without the entry and got the package's own command.
    ordered_json settings = installation.default_settings(std::nullopt);
    settings["installation_command"] = "sudo apt install /media/cle/velorin_1.0.0_amd64.deb";
    installation.write_settings(settings);
    EXPECT_EQ(Mailer::email_message(patient), "[sudo apt install /media/cle/velorin_1.0.0_amd64.deb]");
    settings["installation_command"] = "";
    installation.write_settings(settings);
    // A plain EXPECT_THROW would not do here, because the message must also name the faulty
    // setting. An exception of another type is not caught and fails the test by itself.
    try {
        Mailer::email_message(patient);
        ADD_FAILURE() << "an empty installation command was accepted";
    } catch (const std::runtime_error& failure) {
        EXPECT_NE(std::string(failure.what()).find("installation_command"), std::string::npos) << failure.what();
    }
}

TEST_F(Templates, AShortPatientCodeIsTheFirstSixCharacters) {
    installation.write_template("email_patient.html", "$CODE_PATIENT");
    // Eight letters of two UTF-8 bytes each: the cut counts characters, not bytes. Six characters
    // are twelve bytes here, while a cut after six bytes would leave just "ÉÈÀ".
    patient["code_patient"] = "ÉÈÀÙÂÊÎÔ";
    EXPECT_EQ(Mailer::email_message(patient), "ÉÈÀÙÂÊ");
    // A code shorter than six characters is taken whole, without padding or failure.
    patient["code_patient"] = "ABC";
    EXPECT_EQ(Mailer::email_message(patient), "ABC");
}

TEST_F(Templates, MissingRecordKeyOrTemplateFails) {
    for (const char* key : {"code_patient", "testdate", "clinicien", "velorin_version", "version"}) {
        SCOPED_TRACE(key);
        // A fresh copy for each key, so exactly one entry is missing at a time and the key named
        // in the failure can be checked against the one erased.
        ordered_json incomplete = patient;
        incomplete.erase(key);
        try {
            Mailer::request_report_email_message(incomplete);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& failure) {
            EXPECT_NE(std::string(failure.what()).find(key), std::string::npos) << failure.what();
        }
    }
    // The French template is the last one the lookup can fall back on, so once it is gone there is
    // no text to send and the call has to throw. The file removed belongs to the test
    // installation, not to the source tree.
    std::filesystem::remove(installation.gui_dir() / "email_clinicien.html");
    EXPECT_THROW(Mailer::clinicien_email_message(patient), std::runtime_error);
}

// The recipient's language picks the template: its own where there is one, French for
// French and for a language without a template.
TEST_F(Templates, TheLanguageOfTheConfigurationPicksTheTemplate) {
    // The templates are cut down to a language tag and one placeholder, so a single comparison
    // shows both which file was chosen and that it was filled: "en A1B2C3" can only come from the
    // English one.
    installation.write_template("email_patient.html", "fr $CODE_PATIENT");
    installation.write_template("email_patient.en.html", "en $CODE_PATIENT");
    installation.write_template("email_clinicien.html", "fr $HEURE_PASSATION");
    installation.write_template("email_clinicien.en.html", "en $HEURE_PASSATION");
    // What follows the language in a locale name is ignored: "en_GB.UTF-8" and "en@quot" both give
    // "en". The name is not shortened beyond that, so "english" is not taken for "en" and ends at
    // the French template, as do "de" and the empty string.
    const struct {
        const char* lang;
        const char* language;
    } cases[] = {{"fr", "fr"},      {"fr_FR.UTF-8", "fr"}, {"en", "en"}, {"en_GB.UTF-8", "en"},
                 {"en@quot", "en"}, {"de", "fr"},          {"", "fr"},   {"english", "fr"}};
    VLGuiConfig::start_logging();
    for (const auto& [lang, language] : cases) {
        SCOPED_TRACE(lang);
        EXPECT_EQ(Mailer::email_message(patient, lang), std::string(language) + " A1B2C3");
        EXPECT_EQ(Mailer::clinicien_email_message(patient, lang), std::string(language) + " 2024-05-02-1430");
    }
    // Logging ends before the file is read, so the checks below work on a log that is no longer
    // being written.
    VLGuiConfig::shutdown_logging();
    const std::string log = test_helpers::read_file(installation.data_dir() / "velorin.log");
    // A fallback must leave a trace that names the missing file and the language asked for. The
    // English template exists, so its name must not turn up in the log.
    EXPECT_NE(log.find("No e-mail template " + (installation.gui_dir() / "email_patient.de.html").string() +
                       " for the language \"de\": the French one is sent"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("email_patient.en.html"), std::string::npos) << "no fallback for a language that has one";
    // Even with an English template beside it, the report request keeps to the French one: its
    // recipient is the service, not the clinician or the patient, and the function is called
    // without a language.
    installation.write_template("email_request_report.en.html", "en");
    EXPECT_NE(Mailer::request_report_email_message(patient), "en") << "the service reads French";
}

// The shipped templates: well-formed markup, each placeholder of its table present, and
// nothing that looks like a placeholder left once filled.
TEST_F(Templates, ShippedTemplatesAreWellFormedAndCompletelyFilled) {
    const struct {
        const char* name;
        std::vector<std::string> placeholders;
        // The functions for the patient and the clinician take the language as a further argument
        // with a default. A std::function of one argument cannot use that default, hence the
        // lambdas; the report request takes the record alone and is given directly.
        std::function<std::string(const ordered_json&)> fill;
    } templates[] = {
        {"email_patient.html",
         {"$CLINICIEN_NAME", "$CODE_PATIENT", "$INSTALLATION_VELORIN"},
         [](const ordered_json& p) { return Mailer::email_message(p); }},
        {"email_clinicien.html",
         {"$CODE_PATIENT", "$HEURE_PASSATION"},
         [](const ordered_json& p) { return Mailer::clinicien_email_message(p); }},
        {"email_request_report.html",
         {"$CODE_PATIENT", "$HEURE_PASSATION", "$CODE_CLINICIEN", "$VERSIONVL", "$VERSION"},
         Mailer::request_report_email_message},
        {"email_patient.en.html",
         {"$CLINICIEN_NAME", "$CODE_PATIENT", "$INSTALLATION_VELORIN"},
         [](const ordered_json& p) { return Mailer::email_message(p, "en"); }},
        {"email_clinicien.en.html",
         {"$CODE_PATIENT", "$HEURE_PASSATION"},
         [](const ordered_json& p) { return Mailer::clinicien_email_message(p, "en"); }},
    };
    install_shipped_translations(installation);
    for (const auto& [name, placeholders, fill] : templates) {
        SCOPED_TRACE(name);
        const std::string text = test_helpers::read_file(installation.gui_dir() / name);
        // The raw template is checked before it is filled. Filling a template that had lost a
        // placeholder would leave nothing unfilled behind, so the later checks could not notice
        // the loss.
        for (const std::string& placeholder : placeholders)
            EXPECT_NE(text.find(placeholder), std::string::npos) << placeholder;

        const std::string filled = fill(patient);
        // With a length given, g_utf8_validate also rejects a NUL byte inside the text. The parser
        // below is told to read up to the terminating NUL (-1), which covers the whole text for
        // that reason.
        EXPECT_TRUE(g_utf8_validate(filled.c_str(), static_cast<gssize>(filled.size()), nullptr));
        // A "$" counts as a leftover placeholder when an ASCII capital follows, so an amount such
        // as "$5" would pass. A "$" at the very end is fine too: reading a std::string at its size
        // gives NUL.
        for (std::size_t dollar = filled.find('$'); dollar != std::string::npos; dollar = filled.find('$', dollar + 1))
            EXPECT_FALSE(g_ascii_isupper(filled[dollar + 1])) << "left unfilled: " << filled.substr(dollar, 20);
        EXPECT_NE(filled.find("A1B2C3"), std::string::npos);
        // The code must stay cut at six characters inside a whole template too: a "D" straight
        // after "A1B2C3" would mean that more of it had been inserted.
        EXPECT_EQ(filled.find("A1B2C3D"), std::string::npos);

        // A parser table without callbacks: GMarkup still checks nesting and syntax and simply
        // reports nothing on the way.
        const GMarkupParser no_callbacks{};
        GMarkupParseContext* context = g_markup_parse_context_new(&no_callbacks, GMarkupParseFlags{}, nullptr, nullptr);
        GError* error = nullptr;
        // GMarkup takes the document type declaration as passthrough; the rest must nest.
        const bool well_formed = g_markup_parse_context_parse(context, filled.c_str(), -1, &error) &&
                                 g_markup_parse_context_end_parse(context, &error);
        // The second parse call runs only if the first succeeded, so the error is set at most
        // once, as GLib requires. The owner frees it at the end of the iteration and is empty when
        // parsing went well.
        const owner::Owned<GError> failure = owner::adopt(error);
        EXPECT_TRUE(well_formed) << (failure ? failure->message : "");
        // The context has no owner and is freed by hand. The checks before it are EXPECT and not
        // ASSERT, because an ASSERT would return from the test and leak it.
        g_markup_parse_context_free(context);
    }
}

class Composition : public ::testing::Test {
protected:
    void SetUp() override {
        // The account just fills the configuration. The tests on this fixture compose and render
        // messages without sending them, so nothing needs to listen on port 465.
        installation.install_clinician_config("127.0.0.1", 465, server_login, server_password);
        test_helpers::write_file(installation.folder() / "result.velorin", result_bytes);
    }

    TestInstallation installation;
    // The length is given because the text starts with a NUL byte, at which the constructor from a
    // plain literal would stop and give an empty string. The bytes are 3 + 2 + 1 + 2 + 6 + 1 = 15,
    // with a line holding a lone dot and bytes that are not valid UTF-8.
    const std::string result_bytes = std::string("\x00\x01\xff\r\n.\r\nbinary\x80", 15);
};

TEST_F(Composition, ReportRequestGoesFromTheClinicianToTheService) {
    const ordered_json config = message_config(saved_patient());
    const mailing::MessagePtr message =
        Mailer::_create_report_request_email(installation.folder() / "result.velorin", config);
    const ParsedMail mail = parse_mail(mailing::render(*message));
    EXPECT_EQ(mail.subject, "Velorin demande de rapport");
    EXPECT_EQ(mail.from, "dr.dupont@cabinet.example");
    EXPECT_EQ(mail.to, service_results);
    // Rendering turns the line ends of the text body into CR LF, so the carriage returns are taken
    // out before the comparison. The attachment is compared byte for byte instead, since a CR LF
    // inside it is data.
    EXPECT_EQ(without_carriage_returns(mail.body), Mailer::request_report_email_message(saved_patient()));
    EXPECT_EQ(mail.attachment_name, "result.velorin");
    EXPECT_EQ(mail.attachment_bytes, result_bytes);
}

TEST_F(Composition, RenderedMessageUsesCrlfLineEnds) {
    const mailing::MessagePtr message =
        Mailer::_create_result_email(installation.folder() / "result.velorin", message_config(saved_patient()));
    const std::string bytes = mailing::render(*message);
    ASSERT_NE(bytes.find("\r\n\r\n"), std::string::npos);
    // Walks through the message from one CR LF to the next. A CR or LF still found inside a line
    // stands alone, which SMTP does not allow, and the limit of 998 bytes does not count the CR LF
    // itself.
    std::size_t line_start = 0;
    for (std::size_t end = bytes.find("\r\n"); end != std::string::npos; end = bytes.find("\r\n", line_start)) {
        const std::string line = bytes.substr(line_start, end - line_start);
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << "bare line break in: " << line;
        EXPECT_LE(line.size(), 998u) << "line beyond SMTP's limit";
        line_start = end + 2;
    }
    // Equal only when the message ends with CR LF; otherwise line_start stays at the beginning of
    // an unfinished last line.
    EXPECT_EQ(line_start, bytes.size());
}

TEST_F(Composition, ClinicianAddressThatCouldForgeHeadersIsRefused) {
    // The addresses cover a line break that would start a second header, a display name, two
    // addresses in one field and a text without "@". The clinician is the recipient of the
    // invitation and the sender of the report request, so both ways into a header are tried.
    for (const char* address : {"dr@cabinet.example\r\nBcc: everyone@example.org", "Dr <dr@cabinet.example>",
                                "a@b.example, c@d.example", "no-at-sign"}) {
        SCOPED_TRACE(address);
        ordered_json patient = saved_patient();
        patient["clinicien_email"] = address;
        EXPECT_THROW(Mailer::_create_invitation_email(message_config(patient)), std::runtime_error);
        EXPECT_THROW(
            Mailer::_create_report_request_email(installation.folder() / "result.velorin", message_config(patient)),
            std::runtime_error);
    }
}

TEST_F(Composition, MessageWithoutPatientOrResultFileFails) {
    // The configuration as the fixture saved it, without the patient record that message_config
    // adds for the other tests.
    ordered_json config = VLGuiConfig::get_config();
    EXPECT_THROW(Mailer::_create_invitation_email(config), std::runtime_error);
    EXPECT_THROW(
        Mailer::_create_result_email(installation.folder() / "missing.velorin", message_config(saved_patient())),
        std::runtime_error);
    // On Linux a directory can be opened for reading and fails only when it is read, so this case
    // reaches a later error than the missing file above.
    EXPECT_THROW(Mailer::_create_result_email(installation.folder(), message_config(saved_patient())),
                 std::runtime_error);
}

// The Message-Id header of a rendered message, unfolded.
std::string message_id_header(const std::string& rendered) {
    // The search includes the preceding CR LF, so the name is matched only at the start of a line
    // and not inside another header's value.
    const std::size_t start = rendered.find("\r\nMessage-Id:");
    if (start == std::string::npos)
        return {};
    // A header goes on over a line break when the next line starts with a space or tab, so the
    // loop passes over such breaks. "Message-Id:", CR LF, " <x>" becomes "Message-Id: <x>": the
    // line break goes and the space stays.
    std::size_t end = start + 2;
    do
        end = rendered.find("\r\n", end + 1);
    while (end != std::string::npos && (rendered[end + 2] == ' ' || rendered[end + 2] == '\t'));
    return std::regex_replace(rendered.substr(start + 2, end - start - 2), std::regex("\r\n"), "");
}

// A result's mail names its result file in its Message-ID, the same on every try, so that the
// recipient tells a repeat from a new result. The id must stay a valid msg-id (a dot-atom
// each side of the "@") whatever the clinician's code put into the file name, and tell every
// result, and the two kinds of mail, apart. The invitation's id is new each time.
TEST_F(Composition, AResultsMailIsNamedByItsResultFileInItsMessageId) {
    // Holds nothing but characters that a dot-atom allows, so it is expected unchanged in the id,
    // as the two exact comparisons further down show.
    const std::string usual = "2024-05-02-1430_dr__dupont_cabinet_example_A1B2C3_versionVL-v1.0.bin";
    const std::string names[] = {
        usual,
        "2024-05-02-1430_Dr Zoé_A1B2C3_versionVL-v1.0.bin",
        "2024-05-02-1430_Dr Zoè_A1B2C3_versionVL-v1.0.bin",        // another accent only
        "2024-05-02-1430_Dr_Zoé_A1B2C3_versionVL-v1.0.bin",        // "_" for the space
        "2024-05-02-1430_Dr =C3=A9_A1B2C3_versionVL-v1.0.bin",     // what "é" could be written as
        ".2024..05.",                                              // dots a dot-atom cannot hold
        "<a>@(b)\"c\";[d]\\e,f:g\t.bin",                           // the delimiters of a header
        std::string(100, 'x') + std::string(150, '\xC3') + ".bin", // 254 bytes, near the longest name
    };
    // RFC 5322: "<" dot-atom-text "@" dot-atom-text ">".
    const std::string atext = R"([A-Za-z0-9!#$%&'*+/=?^_`{|}~-]+)";
    // The pattern allows dots only between two runs of other characters, so a leading, trailing or
    // doubled dot fails the match. The domain ends in "invalid", a top-level name reserved for
    // never being a real host.
    const std::regex msg_id("Message-Id: ?<" + atext + "(\\." + atext + ")*@velorin\\.invalid>");
    std::set<std::string> ids;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const fs::path file = installation.folder() / name;
        test_helpers::write_file(file, result_bytes);
        const ordered_json config = message_config(saved_patient());
        // Both kinds of mail are composed twice from the same file. An id with a time or a random
        // part in it would differ between the two and be caught here.
        for (const auto& compose : {Mailer::_create_result_email, Mailer::_create_report_request_email}) {
            const std::string rendered = mailing::render(*compose(file, config));
            const std::string header = message_id_header(rendered);
            EXPECT_TRUE(std::regex_match(header, msg_id)) << header;
            EXPECT_EQ(message_id_header(mailing::render(*compose(file, config))), header) << "a second try";
            ids.insert(parse_mail(rendered).message_id);
        }
    }
    // Eight names and two kinds of mail make sixteen ids. If two names were written alike, or the
    // two kinds shared an id, the set would hold fewer.
    EXPECT_EQ(ids.size(), 2 * std::size(names));
    EXPECT_TRUE(ids.contains("results." + usual + "@velorin.invalid"));
    EXPECT_TRUE(ids.contains("report-request." + usual + "@velorin.invalid"));

    const ordered_json config = message_config(saved_patient());
    const std::string first = message_id_header(mailing::render(*Mailer::_create_invitation_email(config)));
    const std::string second = message_id_header(mailing::render(*Mailer::_create_invitation_email(config)));
    EXPECT_TRUE(std::regex_match(first, msg_id)) << first;
    EXPECT_NE(first, second);
}

// The French template's text as a reader sees it, cut at the ends of sentences and clauses:
// the markup, the placeholders and the product's name left out.
std::vector<std::string> french_phrases(const std::string& html) {
    // Tags and placeholders become line breaks rather than nothing, and a line break ends a phrase
    // below. Words on the two sides of a tag are therefore not joined into a phrase that no reader
    // sees.
    const std::string text = std::regex_replace(html, std::regex(R"(<[^>]*>|\$[A-Z_]+)"), "\n");
    std::vector<std::string> phrases;
    static const std::regex phrase(R"([^.,:;!?\n]+)");
    for (std::sregex_iterator it(text.begin(), text.end(), phrase), end; it != end; ++it) {
        const std::string trimmed = std::regex_replace(it->str(), std::regex(R"(^ +| +$)"), "");
        // Pieces under four bytes are dropped, because so short a text could turn up in an English
        // message by chance. The size counts bytes, so "été" with its five bytes is kept.
        if (trimmed.size() >= 4 && trimmed != "Velorin")
            phrases.push_back(trimmed);
    }
    return phrases;
}

// An English configuration's invitation and results, sent to the real server: English
// subject, English body in UTF-8, and not one phrase of the French template.
TEST(EnglishMail, InvitationAndResultsArriveInEnglish) {
    const test_helpers::TempDir folder;
    const TestAuthority authority(folder.path());
    const SmtpTestServer server(folder.path(), authority.issue("mail-127-0-0-1", "IP:127.0.0.1"));
    const TestInstallation installation;
    install_shipped_translations(installation);
    installation.write_settings(installation.default_settings(authority.certificate()));
    installation.install_clinician_config("127.0.0.1", server.port(), server_login, server_password);
    // The language is set in two places: here for the translations, from which the expected
    // subjects and button names are taken, and further down in the configuration that goes with
    // the mails.
    translation::change_lang("en");
    const fs::path result_file = installation.folder() / "result.velorin";
    test_helpers::write_file(result_file, "encrypted");

    ordered_json patient = saved_patient();
    patient["clinicien"] = "Dr Zoé Müller";
    ordered_json config = message_config(patient);
    config["lang"] = "en";
    const struct {
        const char* french_template;
        const char* french_subject;
        std::vector<const char*> window_buttons; // named in the body, as the English window labels them
        std::function<void()> send;
    } cases[] = {
        {"email_patient.html",
         "Velorin : votre fichier de configuration pour le test à domicile",
         {"Continuer", "Enregistrer", "Envoyer les résultats"},
         [&] { Mailer::send_test_invitation(config); }},
        {"email_clinicien.html",
         "Velorin reception data patient",
         {"Envoyer les résultats"},
         [&] { Mailer::send_test_results(result_file, config); }},
    };
    for (const auto& [french_template, french_subject, window_buttons, send] : cases) {
        SCOPED_TRACE(french_template);
        // The server's events pile up over the cases, so the number before the send is what tells
        // the new message from the one before it.
        const std::size_t messages = server.events("message").size();
        send();
        ASSERT_TRUE(server.wait_for_event("message", messages));
        const ParsedMail mail = parse_mail(unbase64(server.events("message").back()["data"]));
        EXPECT_EQ(mail.subject, translation::tr(french_subject));
        // Equality with the translation alone would also hold if no English text were found and
        // the French one came back, so the two must differ as well.
        EXPECT_NE(mail.subject, french_subject);
        EXPECT_EQ(mail.body_charset, "utf-8");
        ASSERT_TRUE(g_utf8_validate(mail.body.c_str(), static_cast<gssize>(mail.body.size()), nullptr));
        EXPECT_NE(mail.body.find("<html lang=\"en\">"), std::string::npos);
        EXPECT_NE(mail.body.find("A1B2C3"), std::string::npos);
        for (const char* button : window_buttons)
            EXPECT_NE(mail.body.find("“" + translation::tr(button) + "”"), std::string::npos) << button;

        const std::vector<std::string> phrases =
            french_phrases(test_helpers::read_file(installation.gui_dir() / french_template));
        // With an empty list the loop below would check nothing and still pass, so a minimum
        // number of phrases is required.
        EXPECT_GE(phrases.size(), 8u) << "too few French phrases to compare with";
        for (const std::string& phrase : phrases)
            EXPECT_EQ(mail.body.find(phrase), std::string::npos) << "French in the English mail: " << phrase;
    }
}

} // namespace
