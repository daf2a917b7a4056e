#pragma once
// The two dialog classes of the operator window. Dialogs run modally through run_dialog(),
// which tests replace so that a dialog is answered without a person.

#include <functional>
#include <string>

#include <gtk/gtk.h>

#include "velorin_gui/gtk_owners.h"

namespace gui {

// Runs `dialog` modally and returns its response (gtk_dialog_run unless a test set a runner).
int run_dialog(GtkDialog* dialog);
using DialogRunner = std::function<int(GtkDialog*)>;
// Installs `runner` in place of gtk_dialog_run; an empty runner restores it.
void set_dialog_runner(DialogRunner runner);
// Ends every dialog still being run, as if closed by the window manager, so that the
// program can end (termination signals).
void close_running_dialogs();

} // namespace gui

// A modal information message with one OK button, transient for the top-level window of
// `parent` when one is given; the style class "velorin_popup" on the dialog and its button.
class Popup {
public:
    Popup(GtkWidget* parent, const std::string& primary_text);

    void set_secondary_text(const std::string& text);
    // Lets the operator select and copy the secondary text (a path, an error's detail).
    void make_text_selectable();
    int run();
    GtkDialog* dialog() const { return GTK_DIALOG(dialog_.get()); }

private:
    owner::Toplevel dialog_; // destroyed with the popup
};

// Asks whether to quit Velorin, says `what_is_lost` by quitting now, and offers "Reprendre"
// (cancel, the default) and "Quitter" (OK); transient for the top-level window of `parent`.
class QuitPopup {
public:
    QuitPopup(GtkWidget* parent, const std::string& what_is_lost);

    int run();
    GtkDialog* dialog() const { return GTK_DIALOG(dialog_.get()); }

private:
    owner::Toplevel dialog_; // destroyed with the popup
};
