#include "velorin_gui/Popup.h"

#include <algorithm>
#include <vector>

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
    GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
    return GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
}

void add_popup_class(GtkWidget* widget) {
    gtk_style_context_add_class(gtk_widget_get_style_context(widget), "velorin_popup");
}

} // namespace

int run_dialog(GtkDialog* dialog) {
    running_dialogs().push_back(dialog);
    struct Done {
        GtkDialog* dialog;
        ~Done() { std::erase(running_dialogs(), dialog); }
    } done{dialog};
    const DialogRunner& runner = installed_runner();
    return runner ? runner(dialog) : gtk_dialog_run(dialog);
}

void set_dialog_runner(DialogRunner runner) { installed_runner() = std::move(runner); }

void close_running_dialogs() {
    const std::vector<GtkDialog*> dialogs = running_dialogs();
    for (auto dialog = dialogs.rbegin(); dialog != dialogs.rend(); ++dialog)
        gtk_dialog_response(*dialog, GTK_RESPONSE_DELETE_EVENT);
}

} // namespace gui

Popup::Popup(GtkWidget* parent, const std::string& primary_text)
    : dialog_(GTK_DIALOG(gtk_message_dialog_new(gui::toplevel_of(parent), GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                                GTK_BUTTONS_OK, "%s", primary_text.c_str()))) {
    gui::add_popup_class(GTK_WIDGET(dialog_));
    gui::add_popup_class(gtk_dialog_get_widget_for_response(dialog_, GTK_RESPONSE_OK));
}

Popup::~Popup() { gtk_widget_destroy(GTK_WIDGET(dialog_)); }

void Popup::set_secondary_text(const std::string& text) {
    g_object_set(dialog_, "secondary-text", text.c_str(), nullptr);
}

int Popup::run() { return gui::run_dialog(dialog_); }

QuitPopup::QuitPopup(GtkWidget* parent) : dialog_(GTK_DIALOG(gtk_dialog_new())) {
    GtkWidget* dialog = GTK_WIDGET(dialog_);
    gtk_window_set_title(GTK_WINDOW(dialog), translation::tr("Confirmation").c_str());
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_transient_for(GTK_WINDOW(dialog), gui::toplevel_of(parent));
    gui::add_popup_class(dialog);

    GtkWidget* content = gtk_dialog_get_content_area(dialog_);
    GtkWidget* question = gtk_label_new(translation::tr("Le test a été interrompu.\nQue voulez vous faire ?").c_str());
    gui::add_popup_class(question);
    gtk_container_add(GTK_CONTAINER(content), question);
    const struct {
        const char* label;
        GtkResponseType response;
    } choices[] = {{"Reprendre", GTK_RESPONSE_CANCEL}, {"Quitter", GTK_RESPONSE_OK}};
    for (const auto& choice : choices) {
        GtkWidget* button = gtk_button_new_with_label(choice.label);
        gui::add_popup_class(button);
        g_object_set_data(G_OBJECT(button), "velorin-response", GINT_TO_POINTER(choice.response));
        g_signal_connect_object(
            button, "clicked", G_CALLBACK(+[](GtkButton* clicked, GtkDialog* owner) {
                gtk_dialog_response(owner, GPOINTER_TO_INT(g_object_get_data(G_OBJECT(clicked), "velorin-response")));
            }),
            dialog, static_cast<GConnectFlags>(0));
        gtk_container_add(GTK_CONTAINER(content), button);
    }
    gtk_widget_show_all(dialog);
}

QuitPopup::~QuitPopup() { gtk_widget_destroy(GTK_WIDGET(dialog_)); }

int QuitPopup::run() { return gui::run_dialog(dialog_); }
