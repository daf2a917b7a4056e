// The three e-mail actions in the real window, sending to a real SMTP server with implicit
// TLS: the invitation, the report request and the result to the clinician; a failure and a
// retry, a second click while a send runs, a second click after it has gone.

#include <chrono>
#include <csignal>
#include <filesystem>

#include "tests/gui/FormWindowTest.h"
#include "velorin_core/correspondance_csv.h"
#include "velorin_core/paths.h"
#include "velorin_core/termination.h"
#include "velorin_gui/interface.h"
#include "velorin_gui/test_actions.h"
#include "velorin_store/mailing.h"
#include "velorin_store/mailing_transport.h"

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

namespace form_window_test {

namespace {

// The default advice for expect_send_failure_shown, and the expected text of the certificate case
// in the table further down. The dialog is compared with it by prefix, so accents, spaces and
// punctuation must match what the window shows in French.
const std::string untrusted_advice =
    "La connexion sécurisée au serveur de messagerie a échoué : son certificat n'est pas reconnu. Vérifiez la date "
    "et l'heure de l'ordinateur, puis réessayez ; si l'échec persiste, contactez le service d'analyse.";

// The spinner row shown under the page while a mail goes, and its text; "" when none shows.
std::string sending_shown() {
    // The search starts at the page now visible in the main stack, so a row that belongs to
    // another page does not count.
    GtkWidget* row = gui::find_child(gtk_stack_get_visible_child(gui::session().main_stack), "envoi_en_cours");
    if (row == nullptr || !gtk_widget_get_visible(row))
        return "";
    std::string shown;
    GList* children = gtk_container_get_children(GTK_CONTAINER(row));
    for (GList* child = children; child != nullptr; child = child->next) {
        // The spinner's state goes into the text, so one comparison covers both widgets: a turning
        // spinner beside its label reads "(spinning) Envoi en cours...", and one that stands still
        // would begin with "(still) ".
        if (GTK_IS_SPINNER(child->data)) {
            gboolean active = FALSE;
            g_object_get(child->data, "active", &active, nullptr);
            shown += active ? "(spinning) " : "(still) ";
        } else if (GTK_IS_LABEL(child->data)) {
            shown += gtk_label_get_text(GTK_LABEL(child->data));
        }
    }
    // The list belongs to the caller but the widgets in it to the row, so the list alone is freed.
    g_list_free(children);
    return shown;
}

// Support for sends that run inside a button click. A test opens the window with a mail account,
// chooses with trust_the_server whether the send can succeed, clicks, then compares dialogs, log,
// session and the messages the server received with what they were before. The expected dialog
// texts in these helpers are French, so the test of the English window checks its dialog itself.
class EmailActions : public MailWindowTest {
protected:
    static mail_test::ParsedMail last_message() {
        // The server records the message data in base64. back() needs at least one recorded
        // message, so this is for use after a send that went through.
        return mail_test::parse_mail(mail_test::unbase64(shared->server.events("message").back()["data"]));
    }

    // Clicks `button`; while the send that it starts runs, `during` runs from the main loop.
    void click_while_sending(const std::string& button, const std::function<void()>& during) {
        bool seen = false;
        // Set up before the click because the click returns when the send is over. The send turns
        // the main loop while it waits, and that is when this callback runs; `seen` then tells
        // whether the session really was busy at that moment.
        window_test::NextTurn turn([&] {
            seen = gui::session().busy();
            during();
        });
        // The log grows through the whole test. Its length before the click limits the search
        // below to entries written by this click.
        const std::size_t logged = log().size();
        click(button);
        EXPECT_TRUE(turn.ran);
        EXPECT_TRUE(seen) << "the main loop did not turn while " << button << " was sending";
        EXPECT_EQ(log().find("Handler ", logged), std::string::npos) << log().substr(logged);
    }

    // The header counts as a row: a file without patients gives 1, and one linked patient gives 2.
    std::vector<correspondance_csv::Row> correspondence_rows() {
        return correspondance_csv::parse(test_helpers::read_file(runner->csv_path()));
    }

    // After a test in person the clinician rates and saves it: the window offers the report
    // request.
    void save_a_test_in_person(const std::string& lang = "fr") {
        open_with(with_account(window_test::configuration("clinicien", lang)));
        test_in_person();
        click("star4");
        click("fin_test_next");
        click("enregistrer_clinicien_save");
        // A failed ASSERT leaves this helper but not the test that called it.
        ASSERT_EQ(page(), "demander_cpte_rendu");
        ASSERT_TRUE(dialogs.empty());
    }

    void expect_already_sent(const std::string& button) {
        // Both counts are taken before the click: the refusal must add exactly one dialog and
        // leave the server's count as it was.
        const std::size_t before = messages();
        const std::size_t shown = dialogs.size();
        click(button);
        ASSERT_EQ(dialogs.size(), shown + 1);
        EXPECT_EQ(dialogs.back().primary, "Email déjà envoyé");
        EXPECT_EQ(dialogs.back().secondary, "L'email a été envoyé avec succès");
        EXPECT_EQ(messages(), before);
    }

    // What went wrong and what to try come first, then the technical detail.
    void expect_send_failure_shown(const std::string& advice = untrusted_advice) {
        ASSERT_FALSE(dialogs.empty());
        EXPECT_EQ(dialogs.back().primary, "Erreur lors de l'envoi du mail");
        const std::string opening = advice + "\n\nDétails de l'erreur : ";
        EXPECT_TRUE(dialogs.back().secondary.starts_with(opening)) << dialogs.back().secondary;
        // Some technical detail must follow the heading, whatever its wording.
        EXPECT_GT(dialogs.back().secondary.size(), opening.size());
        EXPECT_TRUE(dialogs.back().transient_for_main_window);
        EXPECT_NE(log().find("Erreur lors de l'envoi du mail"), std::string::npos);
        // The flag must stay false after a failure, since the tests go on to click the same button
        // again and expect a real send.
        EXPECT_FALSE(gui::session().email_sent);
    }
};

TEST_F(EmailActions, TheInvitationFailsThenGoesAndOnlyThenLinksTheCodeToTheName) {
    open_with(with_account(window_test::configuration("clinicien")));
    click("test_type_distanciel");
    fill_first_page();
    set_active("masculin_cb");
    click("form_presentiel_1_next");
    fill_second_page();
    click("form_presentiel_2_next");
    ASSERT_EQ(page(), "test_distance_1");
    // Read before any send, so that the code on the next page and the one in the correspondence
    // row can both be compared with it.
    const std::string code = runner->patient_short_code();
    const std::size_t before = messages();

    // The server's certificate is no longer trusted, so the send stops at the secure connection
    // and the default advice applies.
    trust_the_server(false);
    click("test_distance_1_send");
    expect_send_failure_shown();
    EXPECT_EQ(page(), "test_distance_1");
    EXPECT_EQ(correspondence_rows().size(), 1u); // the header only

    trust_the_server(true);
    const std::size_t shown = dialogs.size();
    // The inner click enters the handler again while the outer one is still in it. One more
    // message and no new dialog, checked below, show that it neither sent nor complained.
    click_while_sending("test_distance_1_send", [&] {
        // While the mail is under way its outcome is unknown, so the name must not be linked to
        // the code yet.
        EXPECT_EQ(correspondence_rows().size(), 1u);
        click("test_distance_1_send"); // does nothing while the first one runs
    });
    EXPECT_EQ(dialogs.size(), shown);
    EXPECT_EQ(messages(), before + 1);
    EXPECT_TRUE(gui::session().email_sent);
    EXPECT_EQ(page(), "test_distance_2");
    EXPECT_EQ(label_text("code_patient3"), code);

    const auto rows = correspondence_rows();
    ASSERT_EQ(rows.size(), 2u);
    const ordered_json& prepared = *runner->record();
    // The test date is taken from the prepared record because it depends on the day of the run;
    // the other columns are fixed by what the form was given.
    EXPECT_EQ(rows[1], (correspondance_csv::Row{code, "DUPONT", "Jean", "3/1980", prepared["testdate"], "distanciel",
                                                "expert-v1"}));

    const mail_test::ParsedMail mail = last_message();
    EXPECT_EQ(mail.to, "dr.house@clinique.fr");
    // The attachment is a configuration for the patient's own program: its type is "patient", and
    // it carries the patient's code and the address the result must go to.
    const json attached = json::parse(mail.attachment_bytes);
    EXPECT_EQ(attached["type"], "patient");
    // `attached` is a json and `prepared` an ordered_json, two different types, so the code is
    // compared as a string.
    EXPECT_EQ(attached["patient"]["code_patient"], prepared["code_patient"].get<std::string>());
    EXPECT_EQ(attached["patient"]["clinicien_email"], "dr.house@clinique.fr");
    EXPECT_EQ(VLGuiConfig::get_config()["type"], "clinicien"); // the stored one is untouched

    expect_already_sent("test_distance_1_send");
}

TEST_F(EmailActions, AnAddressTheMailCannotSendBlocksTheInvitation) {
    open_with(with_account(window_test::configuration("clinicien")));
    click("test_type_distanciel");
    fill_first_page();
    click("form_presentiel_1_next");
    fill_second_page();
    click("form_presentiel_2_next");
    // A display name with an address in angle brackets is refused by the entry. The address still
    // in the record is valid, so the click must be stopped by what the entry shows and not by the
    // record.
    type_text("email_entry", "Dr House <dr.house@clinique.fr>"); // the record keeps the earlier address
    const std::size_t before = messages();
    click("test_distance_1_send");
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].primary, "Email invalide");
    EXPECT_EQ(dialogs[0].secondary, "Merci de vérifier que l'email est valide");
    // Unlike the send failure, this dialog is expected without the main window as its parent.
    EXPECT_FALSE(dialogs[0].transient_for_main_window);
    EXPECT_EQ(messages(), before);
    EXPECT_EQ(page(), "test_distance_1");
}

// The window closed by the window manager while a mail goes: the program ends, the outcome is
// recorded and logged, and nothing that was destroyed is touched (GTK would complain).
TEST_F(EmailActions, AWindowClosedWhileTheReportRequestIsSentEndsTheProgramCleanly) {
    save_a_test_in_person();
    for (const bool delivered : {false, true}) {
        SCOPED_TRACE(delivered ? "delivered" : "refused");
        // The first pass destroys the window, so the second opens a new one and goes straight to
        // the report page without another test and save.
        if (!gui::session().window_main) {
            open_with(with_account(window_test::configuration("clinicien")));
            gui::session().show_page("demander_cpte_rendu");
        }
        int complaints = 0;
        // The handler counts criticals and warnings of the "Gtk" domain from just before the send
        // until just after it. The lambda captures nothing, as a C callback requires, and reaches
        // the counter through the user data pointer.
        const guint watch = g_log_set_handler(
            "Gtk", static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
            [](const gchar*, GLogLevelFlags, const gchar*, gpointer count) { ++*static_cast<int*>(count); },
            &complaints);
        trust_the_server(delivered);
        const std::size_t before = messages();
        // The refused pass leaves its error in the log, so the delivered pass must read from here
        // on to show that it added none.
        const std::size_t logged = log().size();
        click_while_sending("demander_compte_rendu_button",
                            [] { gtk_widget_destroy(GTK_WIDGET(gui::session().window_main)); });
        // Removed before `complaints` goes out of scope, since the handler holds its address.
        g_log_remove_handler("Gtk", watch);
        const std::string entries = log().substr(logged);
        EXPECT_EQ(complaints, 0);
        EXPECT_EQ(messages(), before + (delivered ? 1 : 0));
        EXPECT_EQ(gui::session().email_sent, delivered);
        EXPECT_TRUE(dialogs.empty()) << "no dialog once the window is gone";
        // Both sides are booleans: the error entry must be there when the send was refused and
        // absent when it was delivered.
        EXPECT_EQ(entries.find("Erreur lors de l'envoi du mail") != std::string::npos, !delivered) << entries;
        EXPECT_EQ(entries.find("Handler "), std::string::npos) << entries;
    }
}

// A termination signal while the report request waits for a server that accepted the
// connection and never answers: the send is abandoned within a second, not at the time
// limits, no dialog waits for an answer, and the saved result file stays.
TEST_F(EmailActions, ATerminationDuringTheReportRequestAbandonsItAndKeepsTheSavedFile) {
    save_a_test_in_person();
    const mail_test::SilentListener silent;
    ordered_json config = with_account(window_test::configuration("clinicien"));
    config["mailing"]["smtp_port"] = silent.port();
    VLGuiConfig::set_config(config);
    ordered_json settings = installation.default_settings(shared->authority.certificate());
    // Limits of 60 and 120 seconds lie far beyond the 3 seconds allowed below, so a timeout cannot
    // pass for an interruption.
    settings["connect_timeout_seconds"] = 60;
    settings["overall_timeout_seconds"] = 120;
    installation.write_settings(settings);
    // The destructor also runs when an assertion ends the test early, so the termination request
    // does not reach later tests in the same process.
    struct Cleared {
        ~Cleared() { termination::clear(); }
    } cleared;

    std::chrono::steady_clock::time_point signalled{};
    click_while_sending("demander_compte_rendu_button", [&] {
        // Waiting for the connection makes sure that the signal arrives in the middle of an
        // exchange. A failed ASSERT here leaves the lambda, not the test.
        ASSERT_TRUE(silent.wait_for_connection());
        signalled = std::chrono::steady_clock::now();
        // The request is recorded before the exchange is broken off, so the reason is already
        // known when the send ends; the log entry below must name SIGTERM.
        termination::request(SIGTERM); // as the program's signal handler does
        mailing::interrupt_exchanges();
    });
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(3));
    // The text after << is evaluated when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(dialogs.empty()) << dialogs.front().secondary;
    EXPECT_FALSE(gui::session().email_sent);
    EXPECT_TRUE(fs::exists(runner->result_file()));
    EXPECT_NE(log().find("Asking for report: abandoned, Velorin was asked to end by SIGTERM; the result file " +
                         runner->result_file() + " stays saved"),
              std::string::npos)
        << log();
}

TEST_F(EmailActions, TheReportRequestShowsItsBusyLabelWhileItRunsAndCanBeTriedAgain) {
    save_a_test_in_person();
    GtkWidget* label = widget("demander_compte_rendu_label");
    int draws_while_sending = 0;
    // Draws are counted while the session is busy, so repaints before or after a send do not
    // count. The + turns the lambda into the plain function pointer that G_CALLBACK casts.
    const gulong drawn = g_signal_connect(label, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer count) {
                                              if (gui::session().busy())
                                                  ++*static_cast<int*>(count);
                                              // FALSE lets the label go on to draw itself.
                                              return FALSE;
                                          }),
                                          &draws_while_sending);

    trust_the_server(false);
    click_while_sending("demander_compte_rendu_button", [&] {
        EXPECT_EQ(label_text("demander_compte_rendu_label"), "Envoi en cours...");
        EXPECT_EQ(sending_shown(), "(spinning) Envoi en cours...");
        // The window goes on drawing: the busy label is on screen while the send runs.
        EXPECT_TRUE(window_test::spin_until([&] { return draws_while_sending > 0; }));
    });
    expect_send_failure_shown();
    EXPECT_EQ(page(), "demander_cpte_rendu");
    EXPECT_EQ(label_text("demander_compte_rendu_label"), "Demander un compte rendu");
    EXPECT_EQ(sending_shown(), "");

    trust_the_server(true);
    const std::size_t before = messages();
    const std::size_t shown = dialogs.size();
    click_while_sending("demander_compte_rendu_button", [&] { click("demander_compte_rendu_button"); });
    // The handler points to a local counter, so it is disconnected before the test ends.
    g_signal_handler_disconnect(label, drawn);
    EXPECT_EQ(dialogs.size(), shown);
    EXPECT_EQ(messages(), before + 1);
    EXPECT_EQ(page(), "nouveau_patient");
    EXPECT_TRUE(gui::session().email_sent);

    const mail_test::ParsedMail mail = last_message();
    EXPECT_EQ(mail.subject, "Velorin demande de rapport");
    EXPECT_EQ(mail.from, "dr.house@clinique.fr");
    // The report request goes from the clinician to the service; the patient's result further down
    // goes from the service to the clinician.
    EXPECT_EQ(mail.to, mail_test::service_results);
    EXPECT_EQ(mail.attachment_name, fs::path(runner->result_file()).filename().string());
    EXPECT_EQ(mail.attachment_bytes, test_helpers::read_file(runner->result_file()));

    // The window has moved on to the next page by now, but the button's handler must still refuse
    // a second send.
    expect_already_sent("demander_compte_rendu_button");
}

// The mail layer's reason becomes the operator's: what went wrong and what to try.
TEST_F(EmailActions, AFailedSendSaysFirstWhatWentWrongAndWhatToTry) {
    const ordered_json account = with_account(window_test::configuration("clinicien"));
    open_with(account);
    click("test_type_distanciel");
    fill_first_page();
    click("form_presentiel_1_next");
    fill_second_page();
    click("form_presentiel_2_next");
    ASSERT_EQ(page(), "test_distance_1");
    ordered_json wrong_password = account;
    // The wrong password is encoded with the test key, so it can be decoded and it is the server
    // that turns it down.
    wrong_password["mailing"]["pwd"] = mailing::encode("pas le bon", mail_test::test_key);
    ordered_json nobody_listens = account;
    nobody_listens["mailing"]["smtp_port"] = mail_test::closed_port();
    const struct {
        const char* failure;
        ordered_json config;
        bool trusted;
        std::string advice;
    } cases[]{
        {"no server", nobody_listens, true,
         "Le serveur de messagerie est injoignable. Vérifiez que l'ordinateur est connecté à Internet, puis "
         "réessayez."},
        {"login refused", wrong_password, true,
         "Le serveur de messagerie a refusé l'identifiant ou le mot de passe du compte d'envoi. Demandez au service "
         "d'analyse une configuration à jour."},
        {"certificate not trusted", account, false, untrusted_advice},
    };
    // All cases use the same open window. Each sets both configuration and trust, so none depends
    // on what the previous one left.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failure);
        VLGuiConfig::set_config(c.config);
        trust_the_server(c.trusted);
        const std::size_t shown = dialogs.size();
        click("test_distance_1_send");
        // Stops here if no dialog came, since the next check reads the last one and would
        // otherwise see that of the previous case.
        ASSERT_EQ(dialogs.size(), shown + 1);
        expect_send_failure_shown(c.advice);
        EXPECT_EQ(page(), "test_distance_1");
    }
}

// An English window tells the failure in English, and its report button reads English again.
TEST_F(EmailActions, AnEnglishWindowSaysTheSendAndItsFailureInEnglish) {
    save_a_test_in_person("en");
    trust_the_server(false);
    click_while_sending("demander_compte_rendu_button", [&] {
        EXPECT_EQ(label_text("demander_compte_rendu_label"), "Sending...");
        EXPECT_EQ(sending_shown(), "(spinning) Sending...");
    });
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].primary, "The e-mail could not be sent");
    EXPECT_TRUE(dialogs[0].secondary.starts_with(
        "The secure connection to the mail server failed: its certificate is not trusted. Check the computer's date "
        "and time, then try again; if it still fails, contact the analysis service.\n\nDetails of the error: "))
        << dialogs[0].secondary;
    EXPECT_EQ(label_text("demander_compte_rendu_label"), "Request a report");
    EXPECT_EQ(sending_shown(), "");
}

TEST_F(EmailActions, APatientsResultFailsThenGoesToTheClinicianOnce) {
    ordered_json config = with_account(window_test::configuration("patient"));
    config["patient"] = window_test::stored_patient("Aqjzw");
    open_with(config);
    set_active("confirm_clinicien");
    click("login_patient_start");
    click("star5");
    click("fin_test_next");
    click("enregistrer_patient_save");
    ASSERT_EQ(page(), "envoyer_resultats_patient");
    ASSERT_TRUE(dialogs.empty());

    // The label's text before any send, kept to show that a failure leaves it unchanged.
    const std::string waiting = label_text("resultats_envoyes");
    trust_the_server(false);
    click("envoyer_resultats_button");
    expect_send_failure_shown();
    EXPECT_EQ(label_text("resultats_envoyes"), waiting);

    trust_the_server(true);
    const std::size_t before = messages();
    const std::size_t shown = dialogs.size();
    click_while_sending("envoyer_resultats_button", [&] { click("envoyer_resultats_button"); });
    EXPECT_EQ(dialogs.size(), shown);
    EXPECT_EQ(messages(), before + 1);
    EXPECT_EQ(label_text("resultats_envoyes"), "Résultats envoyés");
    // Unlike the invitation and the report request, a delivered result leaves the page where it
    // is; the label alone tells the patient.
    EXPECT_EQ(page(), "envoyer_resultats_patient");
    const mail_test::ParsedMail mail = last_message();
    EXPECT_EQ(mail.from, mail_test::service_results);
    EXPECT_EQ(mail.to, "dr.house@clinique.fr");
    EXPECT_EQ(mail.attachment_name, fs::path(runner->result_file()).filename().string());
    // The attachment must be the saved result file, byte for byte.
    EXPECT_EQ(mail.attachment_bytes, test_helpers::read_file(runner->result_file()));

    expect_already_sent("envoyer_resultats_button");
}

} // namespace

} // namespace form_window_test
