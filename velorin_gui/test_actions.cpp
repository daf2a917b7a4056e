/*
 * Turns the operator's clicks, hovers and typing after a test into changes of the record held by
 * the session's runner, then into a saved result and one e-mail. The rating and the comment go
 * into that record, saving writes it out, and each mail handler builds its message from a copy of
 * the stored configuration with the record placed inside. The handlers share no state of their
 * own: the runner, the sent flag and the current page live in session(). Each handler body runs
 * inside guarded or unless_busy, and a page change comes last, once the work it announces has
 * succeeded.
 */
#include "velorin_gui/test_actions.h"

#include <exception>
#include <memory>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "velorin_core/PatientEncrypter.h"
#include "velorin_core/TestRunner.h"
#include "velorin_core/paths.h"
#include "velorin_gui/Popup.h"
#include "velorin_gui/gtk_owners.h"
#include "velorin_gui/handler_guard.h"
#include "velorin_gui/interface.h"
#include "velorin_gui/outbox_notice.h"
#include "velorin_gui/patient_form.h"
#include "velorin_gui/sending.h"
#include "velorin_store/config.h"
#include "velorin_store/logging.h"
#include "velorin_store/mailing.h"
#include "velorin_store/translation.h"

using nlohmann::ordered_json;
using translation::tr;

namespace gui {

namespace {

// Gives a reference to what the runner holds, not a copy; message_configuration copies it because
// a mail needs the record after the handler has returned.
const ordered_json& current_record() {
    TestRunner& core = session().runner();
    if (!core.record())
        throw std::runtime_error("No patient record: register or test a patient first");
    return *core.record();
}

GtkWidget* main_window() { return GTK_WIDGET(session().window_main); }

void show_message(GtkWidget* parent, const std::string& primary, const std::string& secondary) {
    Popup popup(parent, primary);
    popup.set_secondary_text(secondary);
    popup.run();
}

// The length is tested first, so name[4] is only read from a five-character name. "star3" gives
// '3' - '0' = 3, while "star6" and "star10" throw.
int star_number(GtkWidget* star) {
    const std::string name = gtk_widget_get_name(star);
    if (name.size() != 5 || !name.starts_with("star") || name[4] < '1' || name[4] > '5')
        throw std::runtime_error("\"" + name + "\" is not a star of the rating");
    return name[4] - '0';
}

// Zero stands for "not rated": a record without a note, or with one that is not an integer, gives
// 0, which draws five empty stars and makes to_enregistrer_resultats refuse to go on.
int stored_note() {
    const ordered_json& record = current_record();
    const auto note = record.find("note");
    return note != record.end() && note->is_number_integer() ? note->get<int>() : 0;
}

// The three e-mails share one flag: once one has gone, none goes again for this patient.
bool refused_as_already_sent() {
    if (!session().email_sent)
        return false;
    show_message(nullptr, tr("Email déjà envoyé"), tr("L'email a été envoyé avec succès"));
    return true;
}

// A copy of the stored configuration that makes a patient's installation of the current
// record; the stored configuration itself is never changed.
ordered_json message_configuration() {
    // get_config returns by value, so the two assignments below change only this copy.
    ordered_json config = VLGuiConfig::get_config();
    config["type"] = "patient";
    config["patient"] = current_record();
    return config;
}

// Only a preview: hovering the fourth star shows four solid stars but stores nothing. Returning
// FALSE lets GTK pass the event on to its other handlers.
gboolean star_entered(GtkWidget* star, GdkEventCrossing*, gpointer) {
    guarded("star_entered", [&] { show_rating(gtk_widget_get_parent(star), star_number(star)); });
    return FALSE;
}

// Ends the preview by drawing the note in the record again, so after hovering star 4 over a stored
// note of 2, two stars are solid.
gboolean star_leaved(GtkWidget* star, GdkEventCrossing*, gpointer) {
    guarded("star_leaved", [&] { show_rating(gtk_widget_get_parent(star), stored_note()); });
    return FALSE;
}

void star_clicked(GtkButton* star, gpointer) {
    guarded("star_clicked", [&] {
        const int note = star_number(GTK_WIDGET(star));
        // Stored before it is drawn: if set_note throws, the stars do not show a note the record
        // lacks.
        session().runner().set_note(note);
        show_rating(gtk_widget_get_parent(GTK_WIDGET(star)), note);
    });
}

void commentaire_final_changed(GtkTextBuffer* buffer, gpointer) {
    guarded("commentaire_final_changed", [&] { keep_first_characters(buffer, TEXT_LIMIT); });
}

void to_enregistrer_resultats(GtkButton*, gpointer) {
    guarded("to_enregistrer_resultats", [&] {
        GtkTextBuffer* comment = gtk_text_view_get_buffer(GTK_TEXT_VIEW(widget_named("commentairefinal_txtview")));
        const std::string text = text_of(comment);
        // Counts characters, not bytes, so "é" counts once although UTF-8 takes two bytes for it.
        // 350 characters pass and 351 are refused.
        if (stored_note() == 0 || g_utf8_strlen(text.c_str(), -1) > TEXT_LIMIT) {
            show_message(main_window(), tr("Note test manquante"),
                         tr("Merci de donner une note au test, et de vérifier que vos commentaires font moins de "
                            "350 caractères"));
            return;
        }
        // The text reaches the record before the field is emptied, so a failure here leaves what
        // the operator typed on the page.
        session().runner().append_final_comment(text);
        gtk_text_buffer_set_text(comment, "", 0);
        if (session().clinician_mode())
            gtk_label_set_text(GTK_LABEL(widget_named("code_patient2")),
                               session().runner().patient_short_code().c_str());
        session().go("to_enregistrer_resultats");
    });
}

// A save that fails keeps the record as it was, so the operator can mend the cause (a full
// disk, a folder without rights) and save again.
void enregistrer_resultats(GtkButton*, gpointer) {
    guarded("enregistrer_resultats", [&] {
        // The missing key is caught ahead of std::exception, which would match it too and tell the
        // operator to click again, when a retry cannot help. Both branches return, so the page
        // stays where saving can be repeated.
        try {
            session().runner().save_current_patient();
        } catch (const PatientEncrypter::NoServiceKey& failure) {
            report_failure(failure, "Saving the results refused", tr("Échec de l'enregistrement"),
                           tr("Cette installation n'a pas de clé de service : les résultats ne pourraient être lus "
                              "par personne. Velorin doit être installé avec la clé publique du service d'analyse."));
            return;
        } catch (const std::exception& failure) {
            report_failure(failure, "Saving the results failed", tr("Échec de l'enregistrement"),
                           tr("Les résultats n'ont pas été enregistrés. Ils sont conservés : vérifiez le dossier "
                              "Velorin puis cliquez de nouveau sur Enregistrer."));
            return;
        }
        // Reached only after a successful save, and done before the page changes: if this throws,
        // the window does not move on.
        keep_saved_result(session().runner());
        session().go("enregistrer_resultats");
    });
}

void envoyer_email(GtkButton*, gpointer) {
    unless_busy("envoyer_email", [&] {
        const char* typed = gtk_entry_get_text(GTK_ENTRY(widget_named("email_entry")));
        // The address is checked before the sent flag, so a mistyped one is reported as such even
        // when a mail has already gone.
        if (!session().form().set_clinicien_email(typed)) {
            show_message(nullptr, tr("Email invalide"), tr("Merci de vérifier que l'email est valide"));
            return;
        }
        if (refused_as_already_sent())
            return;
        ordered_json config = message_configuration();
        // The address goes from the form into this message's patient only; the runner's record is
        // not touched here.
        config["patient"]["clinicien_email"] = session().form().data.at("clinicien_email");
        // The first function owns its configuration and captures nothing of this handler by
        // reference, since the handler's locals may be gone while the mail is sent. The second one
        // learns from `gone` whether the mail left.
        send_in_background(
            [config = std::move(config)] { Mailer::send_test_invitation(config); },
            [](bool gone) {
                if (!gone)
                    return;
                // The patient's code is linked to the name only once the invitation has gone.
                session().email_sent = true;
                // Has its own try because the mail cannot be called back: a row that fails is
                // reported, the flag set above still prevents a second invitation, and the
                // operator still reaches the page that shows the code.
                try {
                    session().runner().append_patient_to_csvlog();
                } catch (const std::exception& failure) {
                    report_failure(failure, "The invitation has gone, but its correspondence row could not be written",
                                   tr("Code patient non inscrit"),
                                   tr("L'invitation est partie, mais le code patient n'a pas pu être inscrit dans "
                                      "le fichier de correspondance : notez-le avec le nom du patient."));
                }
                // The row above is written even when the window has closed meanwhile; only the
                // label and the page need a window.
                if (window_closed())
                    return;
                gtk_label_set_text(GTK_LABEL(widget_named("code_patient3")),
                                   session().runner().patient_short_code().c_str());
                session().go("envoyer_email");
            });
    });
}

void envoyer_resultats(GtkButton*, gpointer) {
    unless_busy("envoyer_resultats", [&] {
        ordered_json config = message_configuration();
        if (refused_as_already_sent())
            return;
        // Taken now and captured by value, so the completion speaks of the result that was sent,
        // whatever the runner holds by then.
        const std::string result_file = session().runner().result_file();
        // A copy apart from `config`, which is moved into the send below. C++ does not fix the
        // order in which the two arguments are built, so taking the patient from `config` in the
        // second one could find it already emptied.
        ordered_json patient = config.at("patient");
        send_in_background(
            [result_file, config = std::move(config)] { Mailer::send_test_results(result_file, config); },
            [result_file, patient = std::move(patient)](bool gone) {
                // Told of both outcomes, before the early return, so that a failed send is handled
                // as well. After a failure the sent flag stays false and the button can be used
                // again.
                saved_result_send_ended(outbox::Kind::resultats, result_file, patient, gone);
                if (!gone)
                    return;
                session().email_sent = true;
                if (window_closed())
                    return;
                gtk_label_set_text(GTK_LABEL(widget_named("resultats_envoyes")), tr("Résultats envoyés").c_str());
            });
    });
}

void demander_compte_rendu(GtkButton* button, gpointer) {
    unless_busy("demander_compte_rendu", [&] {
        ordered_json config = message_configuration();
        if (refused_as_already_sent())
            return;
        // Looked up before the send starts, so a button without its label throws while no mail is
        // on its way.
        GtkWidget* label = find_child(GTK_WIDGET(button), "demander_compte_rendu_label");
        if (!label)
            throw std::runtime_error("The report request button holds no label \"demander_compte_rendu_label\"");
        // Held, so that the label is still there to be set back if the window goes meanwhile.
        const auto held = std::make_shared<owner::Owned<GtkWidget>>(owner::adopt(GTK_WIDGET(g_object_ref(label))));
        const std::string result_file = session().runner().result_file();
        ordered_json patient = config.at("patient");
        send_in_background(
            [result_file, config = std::move(config)] { Mailer::send_report_request(result_file, config); },
            [held, result_file, patient = std::move(patient)](bool gone) {
                // After a failure nothing is being sent any more: the button says so again.
                gtk_label_set_text(GTK_LABEL(held->get()), report_button_text().c_str());
                saved_result_send_ended(outbox::Kind::compte_rendu, result_file, patient, gone);
                if (!gone)
                    return;
                session().email_sent = true;
                if (!window_closed())
                    session().go("demander_compte_rendu");
            });
        // Changed only after the send has been handed over: if starting it throws, the button
        // keeps its usual text.
        gtk_label_set_text(GTK_LABEL(label), tr("Envoi en cours...").c_str());
    });
}

void pas_de_compte_rendu(GtkButton*, gpointer) {
    guarded("pas_de_compte_rendu", [] { session().go("pas_de_compte_rendu"); });
}

} // namespace

// With a note of 3, "star1" to "star3" become solid and the last two empty; 0 empties all five.
// Each call redraws the whole row, so no earlier preview needs undoing.
void show_rating(GtkWidget* stars_parent, int note) {
    const std::filesystem::path images = paths::gui_dir() / "Images";
    for (int k = 1; k <= 5; ++k) {
        const std::string name = "star" + std::to_string(k);
        GtkWidget* star = find_child(stars_parent, name);
        if (!star)
            throw std::runtime_error("The rating has no star \"" + name + "\"");
        const std::filesystem::path picture = images / (k <= note ? "star_solid.svg" : "star_empty.svg");
        // The button takes ownership of the new image and drops the one it had, so nothing is to
        // be freed here.
        gtk_button_set_image(GTK_BUTTON(star), gtk_image_new_from_file(picture.c_str()));
    }
}

void keep_first_characters(GtkTextBuffer* buffer, int limit) {
    if (gtk_text_buffer_get_char_count(buffer) <= limit)
        return;
    GtkTextIter cut;
    GtkTextIter end;
    gtk_text_buffer_get_iter_at_offset(buffer, &cut, limit);
    gtk_text_buffer_get_end_iter(buffer, &end);
    // Deleting makes the buffer emit "changed" again. A handler of that signal that calls this
    // function comes back once, finds the count equal to `limit` and returns, so there is no
    // endless loop. With a limit of 350 and 353 characters, offsets 350 to 352 go.
    gtk_text_buffer_delete(buffer, &cut, &end);
}

std::string text_of(GtkTextBuffer* buffer) {
    GtkTextIter start;
    GtkTextIter end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    // FALSE leaves out invisible text. GTK hands over an allocated string; its owner lives until
    // the end of this statement, long enough for the std::string to copy it.
    return owner::adopt_text(gtk_text_buffer_get_text(buffer, &start, &end, FALSE)).get();
}

std::string report_button_text() { return tr("Demander un compte rendu"); }

void report_failure(const std::exception& failure, std::string_view log_message, const std::string& title,
                    const std::string& explanation) {
    logging::log_failure(failure, log_message);
    if (window_closed())
        return;
    const std::string details = tr("Détails de l'erreur :") + " " + failure.what();
    Popup popup(main_window(), title);
    // Without an explanation the dialog shows the details alone, not two blank lines followed by
    // them.
    popup.set_secondary_text(explanation.empty() ? details : explanation + "\n\n" + details);
    popup.make_text_selectable();
    popup.run();
}

// G_CALLBACK erases the function's type, so the compiler does not notice a handler whose
// parameters or result differ from its signal's. The enter and leave handlers take an event and
// return gboolean, the click handlers return nothing; keep each signature in step with the signal
// it is connected to.
void register_test_action_handlers(HandlerMap& map) {
    map["star_entered"] = G_CALLBACK(star_entered);
    map["star_leaved"] = G_CALLBACK(star_leaved);
    map["star_clicked"] = G_CALLBACK(star_clicked);
    map["commentaire_final_changed"] = G_CALLBACK(commentaire_final_changed);
    map["to_enregistrer_resultats"] = G_CALLBACK(to_enregistrer_resultats);
    map["enregistrer_resultats"] = G_CALLBACK(enregistrer_resultats);
    map["envoyer_email"] = G_CALLBACK(envoyer_email);
    map["envoyer_resultats"] = G_CALLBACK(envoyer_resultats);
    map["demander_compte_rendu"] = G_CALLBACK(demander_compte_rendu);
    map["pas_de_compte_rendu"] = G_CALLBACK(pas_de_compte_rendu);
}

} // namespace gui
