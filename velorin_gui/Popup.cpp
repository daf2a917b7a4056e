/*
 * Builds the operator window's message dialogs and runs them modally by way of one function,
 * run_dialog(). That function keeps a stack of the dialogs being run, which
 * close_running_dialogs() reads to answer them from outside. Both popup classes build their GTK
 * dialog in the constructor, so its texts can still be changed before run(), and run() returns the
 * GTK response number.
 */
#include "velorin_gui/Popup.h"

#include <algorithm>
#include <vector>

#include "velorin_core/termination.h"
#include "velorin_store/translation.h"

namespace gui {

namespace {

DialogRunner& installed_runner() {
    static DialogRunner runner;
    return runner;
}

// Dialogs whose modal run has not returned yet, innermost last.
std::vector<GtkDialog*>& running_dialogs() {
    static std::vector<GtkDialog*> dialogs;
    return dialogs;
}

GtkWindow* toplevel_of(GtkWidget* widget) {
    if (widget == nullptr)
        return nullptr;
    // gtk_widget_get_toplevel gives the topmost ancestor even when that is no window, as for a
    // widget not yet placed in one; the dialog then gets no parent.
    GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
    return GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
}

void add_popup_class(GtkWidget* widget) {
    gtk_style_context_add_class(gtk_widget_get_style_context(widget), "velorin_popup");
}

} // namespace

int run_dialog(GtkDialog* dialog) {
    // Once the program is asked to end, a dialog would wait for an answer that never comes.
    if (termination::requested() != 0)
        return GTK_RESPONSE_DELETE_EVENT;
    running_dialogs().push_back(dialog);
    // Takes the dialog off the list on every way out, an exception from the runner included; a
    // pointer left behind would be answered after its dialog is gone.
    struct Done {
        GtkDialog* dialog;
        ~Done() { std::erase(running_dialogs(), dialog); }
    } done{dialog};
    const DialogRunner& runner = installed_runner();
    return runner ? runner(dialog) : gtk_dialog_run(dialog);
}

void set_dialog_runner(DialogRunner runner) { installed_runner() = std::move(runner); }

void close_running_dialogs() {
    // Works on a copy, since run_dialog() changes the list as runs end. The innermost goes first
    // because its nested main loop has to return before an outer gtk_dialog_run can.
    const std::vector<GtkDialog*> dialogs = running_dialogs();
    for (auto dialog = dialogs.rbegin(); dialog != dialogs.rend(); ++dialog)
        gtk_dialog_response(*dialog, GTK_RESPONSE_DELETE_EVENT);
}

} // namespace gui

Popup::Popup(GtkWidget* parent, const std::string& primary_text)
    : dialog_(gtk_message_dialog_new(gui::toplevel_of(parent), GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s",
                                     primary_text.c_str())) {
    gui::add_popup_class(dialog_.get());
    gui::add_popup_class(gtk_dialog_get_widget_for_response(dialog(), GTK_RESPONSE_OK));
}

void Popup::set_secondary_text(const std::string& text) {
    g_object_set(dialog_.get(), "secondary-text", text.c_str(), nullptr);
}

void Popup::make_text_selectable() {
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog_.get()));
    // The container hands over the list but not the labels in it, so just the list is freed here.
    const owner::Owned<GList> labels = owner::adopt(gtk_container_get_children(GTK_CONTAINER(area)));
    for (GList* label = labels.get(); label != nullptr; label = label->next)
        if (GTK_IS_LABEL(label->data))
            gtk_label_set_selectable(GTK_LABEL(label->data), TRUE);
}

int Popup::run() { return gui::run_dialog(dialog()); }

// Buttons in the dialog's own button row, side by side, so the toolkit lays them out apart
// at every font size; and in the window's language, like every other text the operator reads.
QuitPopup::QuitPopup(GtkWidget* parent, const std::string& what_is_lost)
    : dialog_(gtk_message_dialog_new(gui::toplevel_of(parent), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
                                     "%s", translation::tr("Voulez-vous quitter Velorin ?").c_str())) {
    GtkWidget* widget = dialog_.get();
    gtk_window_set_title(GTK_WINDOW(widget), translation::tr("Confirmation").c_str());
    g_object_set(widget, "secondary-text", what_is_lost.c_str(), nullptr);
    gui::add_popup_class(widget);
    gui::add_popup_class(gtk_dialog_add_button(dialog(), translation::tr("Reprendre").c_str(), GTK_RESPONSE_CANCEL));
    gui::add_popup_class(gtk_dialog_add_button(dialog(), translation::tr("Quitter").c_str(), GTK_RESPONSE_OK));
    gtk_dialog_set_default_response(dialog(), GTK_RESPONSE_CANCEL);
    gtk_widget_show_all(widget);
}

int QuitPopup::run() { return gui::run_dialog(dialog()); }
