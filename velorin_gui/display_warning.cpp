/*
 * Turns the result of a display check into a modal question and hooks that question into the test
 * runner. install() gives the runner a callback in clinician mode and clears it otherwise. When
 * the runner calls it, ask() builds the dialog around the text from findings(), which in turn
 * takes the reason for a missing synchronisation from not_synchronised(). The operator's answer
 * goes back to the runner as a bool.
 */
#include "velorin_gui/display_warning.h"

#include "stimora/display_check.h"
#include "velorin_gui/Popup.h"
#include "velorin_gui/gtk_owners.h"
#include "velorin_store/translation.h"

#include <cstdio>
#include <string>
#include <utility>

using translation::tr;

namespace display_warning {

namespace {

// Why the presents were found not to follow the refresh, in the clinician's words.
std::string not_synchronised(DisplayCheck::Unsynchronised because) {
    using Unsynchronised = DisplayCheck::Unsynchronised;
    switch (because) {
    case Unsynchronised::none: break;
    case Unsynchronised::not_measured:
        return tr("Les images ne suivent pas le rafraîchissement de l'écran : aucune image n'a pu être affichée pour "
                  "le vérifier.");
    case Unsynchronised::software_renderer:
        return tr("Les images ne suivent pas le rafraîchissement de l'écran : elles sont dessinées par un rendu "
                  "logiciel, qui ne peut pas l'attendre.");
    case Unsynchronised::no_refresh_rate:
        return tr("Les images ne suivent pas le rafraîchissement de l'écran : sans fréquence connue, rien ne permet de "
                  "le vérifier.");
    case Unsynchronised::too_few_presents:
        return tr("Les images ne suivent pas le rafraîchissement de l'écran : trop peu d'images ont pu être "
                  "chronométrées pour en juger.");
    case Unsynchronised::not_one_frame_apart:
        return tr("Les images ne suivent pas le rafraîchissement de l'écran : deux images ne sont pas séparées d'un "
                  "rafraîchissement.");
    case Unsynchronised::unsteady:
        return tr("Les images ne suivent pas le rafraîchissement de l'écran : l'intervalle entre deux images est "
                  "irrégulier.");
    case Unsynchronised::counter_not_by_one:
        return tr("Les images ne suivent pas le rafraîchissement de l'écran : le compteur de rafraîchissements de "
                  "l'écran n'avance pas d'un à chaque image.");
    case Unsynchronised::not_just_after_vblank:
        return tr("Les images ne suivent pas le rafraîchissement de l'écran : elles ne s'affichent pas juste après un "
                  "rafraîchissement.");
    }
    // Reached for Unsynchronised::none, whose case breaks instead of returning: the sentence then
    // gives no reason.
    return tr("Les images ne suivent pas le rafraîchissement de l'écran.");
}

// The findings that keep the screen from being timed, one line each.
std::string findings(const DisplayCheck& check) {
    // Each finding ends with its own newline, so the closing sentence starts on a new line however
    // many findings precede it, and stands alone when there are none.
    std::string text;
    if (!check.vsync)
        text += not_synchronised(check.not_synchronised_because) + "\n";
    if (check.interval_sd_ms > DisplayCheck::MAX_INTERVAL_SD_MS) {
        char spread[32];
        // One decimal is kept: a deviation of 2.34 ms is shown as "2.3".
        std::snprintf(spread, sizeof spread, "%.1f", check.interval_sd_ms);
        text += tr("L'intervalle entre deux images varie trop (écart type en ms) :") + " " + spread + "\n";
    }
    // A rate of 0 or less is shown as unknown, not as a number.
    if (check.refresh_hz < DisplayCheck::MIN_REFRESH_HZ)
        text += tr("Fréquence de rafraîchissement (Hz) :") + " " +
                (check.refresh_hz > 0 ? std::to_string(check.refresh_hz) : tr("inconnue")) + "\n";
    return text + tr("Chaque temps de réaction pourra être décalé d'une image au plus.");
}

// The look of the window's other dialogs.
void popup_style(GtkWidget* widget) {
    gtk_style_context_add_class(gtk_widget_get_style_context(widget), "velorin_popup");
}

} // namespace

bool ask(GtkWindow* parent, const DisplayCheck& check) {
    // The translated text is passed as an argument of "%s", so a percent sign in it is not read as
    // a format. The owner destroys the dialog on every way out of ask().
    const owner::Toplevel owned(
        gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s",
                               tr("Cet écran ne permet pas de dater l'apparition des images à l'image près.").c_str()));
    GtkDialog* dialog = GTK_DIALOG(owned.get());
    g_object_set(dialog, "secondary-text", findings(check).c_str(), nullptr);
    for (const auto& [text, response] :
         {std::pair{tr("Annuler"), GTK_RESPONSE_CANCEL}, std::pair{tr("Lancer quand même"), GTK_RESPONSE_ACCEPT}})
        popup_style(gtk_dialog_add_button(dialog, text.c_str(), response));
    // Enter, pressed without reading, runs no battery on this screen.
    gtk_dialog_set_default_response(dialog, GTK_RESPONSE_CANCEL);
    popup_style(owned.get());
    // Any response other than the accepting button's, such as the dialog being closed, counts as a
    // refusal.
    return gui::run_dialog(dialog) == GTK_RESPONSE_ACCEPT;
}

// Called before each battery, so the callback matches the current mode. The lambda holds the bare
// `parent` pointer without owning it: the window must still exist when the runner asks.
void install(TestRunner& runner, bool clinician_mode, GtkWindow* parent) {
    if (clinician_mode)
        runner.set_display_confirmation([parent](const DisplayCheck& check) { return ask(parent, check); });
    else
        runner.set_display_confirmation(nullptr);
}

} // namespace display_warning
