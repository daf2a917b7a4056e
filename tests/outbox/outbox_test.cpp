// The outbox in the real window, sending to the mail tests' SMTP server with implicit TLS: a
// result whose e-mail could not go waits in the data folder, the first page offers it at
// every start until the server has accepted it, and then no more; a try that the server took
// without answering is repeated under the same Message-ID.

#include <filesystem>
#include <set>

#include "tests/gui/FormWindowTest.h"
#include "velorin_gui/interface.h"
#include "velorin_gui/outbox.h"

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

class Outbox : public form_window_test::MailWindowTest {
protected:
    // A server that takes each message and cuts the connection before its reply: the message
    // has arrived, and the program learns only that its send failed.
    struct Dropping {
        test_helpers::TempDir folder;
        mail_test::SmtpTestServer server{folder.path(), shared->certificate, {.answer_messages = false}};
    };
    static inline std::unique_ptr<Dropping> dropping;

    static void SetUpTestSuite() {
        MailWindowTest::SetUpTestSuite();
        dropping = std::make_unique<Dropping>();
    }
    static void TearDownTestSuite() {
        dropping.reset();
        MailWindowTest::TearDownTestSuite();
    }

    static ordered_json with_dropping_account(ordered_json config) {
        config = with_account(std::move(config));
        config["mailing"]["smtp_port"] = dropping->server.port();
        return config;
    }

    static ordered_json patient_installation(const std::string& prenom, bool server_up) {
        ordered_json config = with_account(window_test::configuration("patient"), server_up);
        config["patient"] = window_test::stored_patient(prenom);
        return config;
    }

    // The program quit and started again on `config`: a new window and test runner over the
    // same data folder.
    void restart(const ordered_json& config) {
        gui::close_window();
        window_test::spin_pending();
        runner = std::make_unique<TestRunner>(data_dir(), "v1.0", script.factory());
        VLGuiConfig::forget_loaded_config();
        open_with(config);
    }

    // The patient takes the battery (skipped for a first name with "qjzw"), rates it and saves
    // it; returns the result file.
    fs::path save_a_patients_test() {
        set_active("confirm_clinicien");
        click("login_patient_start");
        click("star5");
        click("fin_test_next");
        click("enregistrer_patient_save");
        EXPECT_EQ(page(), "envoyer_resultats_patient");
        return runner->result_file();
    }

    static bool offered() {
        GtkWidget* notice = widget("outbox_notice");
        return gtk_widget_get_visible(notice) && gtk_widget_get_mapped(notice) &&
               gtk_widget_is_sensitive(widget("outbox_send"));
    }

    static std::vector<mail_test::ParsedMail> messages_since(std::size_t before,
                                                             const mail_test::SmtpTestServer& server = shared->server) {
        std::vector<mail_test::ParsedMail> received;
        const auto events = server.events("message");
        for (std::size_t i = before; i < events.size(); ++i)
            received.push_back(mail_test::parse_mail(mail_test::unbase64(events[i]["data"])));
        return received;
    }

    static std::size_t entries() {
        return fs::exists(outbox::folder()) ? std::distance(fs::directory_iterator(outbox::folder()), {}) : 0;
    }
};

TEST_F(Outbox, AnUnsentResultIsOfferedAtEveryStartUntilTheServerHasAcceptedIt) {
    open_with(patient_installation("Aqjzw", false));
    EXPECT_FALSE(offered()) << "nothing waits yet";
    const fs::path result = save_a_patients_test();
    const std::string code = runner->patient_short_code();
    const std::string testdate = (*runner->record())["testdate"];
    click("envoyer_resultats_button");
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs.back().primary, "Erreur lors de l'envoi du mail");

    // The waiting entry is its owner's alone and holds nothing that only the encrypted file
    // may carry: no name, no birth date, no full patient code.
    ASSERT_EQ(entries(), 1u);
    const fs::path entry = fs::directory_iterator(outbox::folder())->path();
    EXPECT_EQ(fs::status(outbox::folder()).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(entry).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    const std::string stored = test_helpers::read_file(entry);
    const std::string full_code = (*runner->record())["code_patient"];
    ASSERT_GT(full_code.size(), code.size());
    for (const std::string& kept_secret :
         {std::string("FRANÇOIS"), std::string("Aqjzw"), std::string("3/1980"), full_code})
        EXPECT_EQ(stored.find(kept_secret), std::string::npos) << kept_secret << " in " << stored;

    // Started again, the server still down: the first page offers the result, a try fails
    // and is said, and the result still waits.
    restart(patient_installation("Aqjzw", false));
    EXPECT_EQ(page(), "login_patient");
    ASSERT_TRUE(offered());
    EXPECT_EQ(label_text("outbox_text"), "Un résultat attend d'être envoyé");
    EXPECT_EQ(label_text("outbox_list"), testdate + "  " + code);
    EXPECT_EQ(gtk_button_get_label(GTK_BUTTON(widget("outbox_send"))), std::string("Envoyer les résultats"));
    const std::size_t before = messages();
    click("outbox_send");
    ASSERT_EQ(dialogs.size(), 2u);
    EXPECT_EQ(dialogs.back().primary, "Erreur lors de l'envoi du mail");
    EXPECT_TRUE(offered());
    EXPECT_EQ(entries(), 1u);

    // Started again with the server up: the send goes, once, and the outbox is empty.
    restart(patient_installation("Aqjzw", true));
    ASSERT_TRUE(offered());
    click("outbox_send");
    EXPECT_EQ(dialogs.size(), 2u) << dialogs.back().primary << " " << dialogs.back().secondary;
    const auto received = messages_since(before);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].from, mail_test::service_results);
    EXPECT_EQ(received[0].to, "dr.house@clinique.fr");
    EXPECT_EQ(received[0].attachment_name, result.filename().string());
    EXPECT_EQ(received[0].attachment_bytes, test_helpers::read_file(result));
    EXPECT_NE(received[0].body.find(code), std::string::npos);
    EXPECT_FALSE(offered());
    EXPECT_EQ(entries(), 0u);
    EXPECT_TRUE(fs::is_regular_file(result)) << "the result file itself stays";

    // Every try is in the log: two that failed, one that went.
    std::size_t tries = 0;
    for (std::size_t at = log().find("Outbox: sending"); at != std::string::npos;
         at = log().find("Outbox: sending", at + 1))
        ++tries;
    EXPECT_EQ(tries, 2u) << log();
    EXPECT_NE(log().find("still waits"), std::string::npos);
    EXPECT_NE(log().find("leaves the outbox"), std::string::npos);

    // A third start offers nothing, and nothing more is sent.
    restart(patient_installation("Aqjzw", true));
    EXPECT_FALSE(offered());
    EXPECT_EQ(messages(), before + 1);
}

// Delivery is at least once: the server took the end page's message but its reply never
// came, so the result waits and goes again from the outbox. Both tries carry the one
// Message-ID made from the result file's name, by which the clinician's side tells the
// repeat from a new result.
TEST_F(Outbox, AResultTheServerTookUnansweredGoesAgainUnderTheSameMessageId) {
    ordered_json config = patient_installation("Dqjzw", true);
    open_with(with_dropping_account(config));
    const fs::path result = save_a_patients_test();
    const std::size_t dropped = dropping->server.events("message").size();
    click("envoyer_resultats_button");
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs.back().primary, "Erreur lors de l'envoi du mail");
    const auto first_try = messages_since(dropped, dropping->server);
    ASSERT_EQ(first_try.size(), 1u) << "the message reached the server before the connection went";
    EXPECT_EQ(entries(), 1u);

    restart(config);
    ASSERT_TRUE(offered());
    const std::size_t before = messages();
    click("outbox_send");
    const auto retry = messages_since(before);
    ASSERT_EQ(retry.size(), 1u);
    EXPECT_EQ(retry[0].attachment_name, result.filename().string());
    EXPECT_EQ(retry[0].message_id, first_try[0].message_id);
    EXPECT_EQ(retry[0].message_id, "results." + result.filename().string() + "@velorin.invalid");
    EXPECT_FALSE(offered());
}

TEST_F(Outbox, EveryWaitingResultIsOfferedAndOneSentFromTheEndPageIsNot) {
    // A: sent from the end page at once. B and C: saved while the server was down.
    open_with(patient_installation("Aqjzw", true));
    const fs::path sent_at_once = save_a_patients_test();
    const std::size_t at_once = messages();
    click("envoyer_resultats_button");
    ASSERT_EQ(label_text("resultats_envoyes"), "Résultats envoyés");
    std::set<std::string> waiting;
    std::set<std::string> codes;
    for (const char* prenom : {"Bqjzw", "Cqjzw"}) {
        restart(patient_installation(prenom, false));
        waiting.insert(save_a_patients_test().filename().string());
        codes.insert(runner->patient_short_code());
    }
    EXPECT_EQ(entries(), 2u);

    restart(patient_installation("Cqjzw", true));
    ASSERT_TRUE(offered());
    EXPECT_EQ(label_text("outbox_text"), "Des résultats attendent d'être envoyés");
    for (const std::string& code : codes)
        EXPECT_NE(label_text("outbox_list").find(code), std::string::npos) << label_text("outbox_list");
    const std::size_t before = messages();
    click("outbox_send");
    std::set<std::string> attached;
    for (const mail_test::ParsedMail& mail : messages_since(before))
        attached.insert(mail.attachment_name);
    EXPECT_EQ(attached, waiting);
    EXPECT_EQ(messages(), before + 2);
    std::set<std::string> ids;
    for (const mail_test::ParsedMail& mail : messages_since(at_once))
        ids.insert(mail.message_id);
    EXPECT_EQ(ids.size(), 3u) << "each result has a Message-ID of its own";
    EXPECT_FALSE(offered());
    EXPECT_EQ(entries(), 0u);
    EXPECT_FALSE(waiting.contains(sent_at_once.filename().string()));
}

// The first try reached the server, which never answered: the retry is the same mail again.
TEST_F(Outbox, AReportRequestThatFailedIsOfferedFromTheCliniciansFirstPage) {
    open_with(with_dropping_account(window_test::configuration("clinicien")));
    EXPECT_FALSE(offered());
    test_in_person();
    click("star4");
    click("fin_test_next");
    click("enregistrer_clinicien_save");
    ASSERT_EQ(page(), "demander_cpte_rendu");
    const fs::path result = runner->result_file();
    EXPECT_EQ(entries(), 0u) << "a clinician's saved result waits only once its report request failed";
    const std::size_t dropped = dropping->server.events("message").size();
    click("demander_compte_rendu_button");
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(entries(), 1u);
    const auto first_try = messages_since(dropped, dropping->server);
    ASSERT_EQ(first_try.size(), 1u);

    restart(with_account(window_test::configuration("clinicien"), true));
    EXPECT_EQ(page(), "login_clinicien");
    ASSERT_TRUE(offered());
    const std::size_t before = messages();
    click("outbox_send");
    const auto received = messages_since(before);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].subject, "Velorin demande de rapport");
    EXPECT_EQ(received[0].to, mail_test::service_results);
    EXPECT_EQ(received[0].attachment_bytes, test_helpers::read_file(result));
    EXPECT_EQ(received[0].message_id, first_try[0].message_id);
    EXPECT_EQ(received[0].message_id, "report-request." + result.filename().string() + "@velorin.invalid");
    EXPECT_FALSE(offered());

    restart(with_account(window_test::configuration("clinicien"), true));
    EXPECT_FALSE(offered());
}

} // namespace

int main(int argc, char** argv) { return window_test::run_all(argc, argv, 1920, 1080); }
