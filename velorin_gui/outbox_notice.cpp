#include "velorin_gui/outbox_notice.h"

#include <exception>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "owners/pango_owners.h"
#include "velorin_core/TestRunner.h"
#include "velorin_gui/handler_guard.h"
#include "velorin_gui/interface.h"
#include "velorin_gui/sending.h"
#include "velorin_gui/styled_widgets.h"
#include "velorin_store/logging.h"
#include "velorin_store/translation.h"

using translation::tr;

namespace gui {

namespace {

// The notice of the window now open; the pointers go null when the window is destroyed.
struct Notice {
    GtkWidget* box = nullptr;
    GtkWidget* text = nullptr;
    GtkWidget* list = nullptr;
    GtkWidget* send = nullptr;
    std::string page; // the first page that holds it
} notice;

// The pointer goes null when the widget is destroyed; a pointer that watched an earlier
// window's widget stops watching it first.
void watch(GtkWidget*& widget, GtkWidget* created) {
    if (widget != nullptr)
        g_object_remove_weak_pointer(G_OBJECT(widget), reinterpret_cast<gpointer*>(&widget));
    widget = created;
    g_object_add_weak_pointer(G_OBJECT(widget), reinterpret_cast<gpointer*>(&widget));
}

// As many waiting results as the notice lists without scrolling.
constexpr int LISTED_LINES = 3;

// The height of one line of `label` in its page's type.
int line_height(GtkWidget* label) {
    const owner::Owned<PangoLayout> layout = owner::adopt(gtk_widget_create_pango_layout(label, "0"));
    int height = 0;
    pango_layout_get_pixel_size(layout.get(), nullptr, &height);
    return height;
}

void refresh() {
    if (notice.box == nullptr)
        return;
    const std::vector<outbox::Waiting> results = outbox::waiting();
    if (results.empty()) {
        gtk_widget_hide(notice.box);
        return;
    }
    gtk_label_set_text(GTK_LABEL(notice.text), results.size() == 1
                                                   ? tr("Un résultat attend d'être envoyé").c_str()
                                                   : tr("Des résultats attendent d'être envoyés").c_str());
    std::string lines;
    for (const outbox::Waiting& result : results) {
        if (!lines.empty())
            lines += '\n';
        lines += result.patient.value("testdate", std::string());
        lines += "  ";
        lines += result.patient.value("code_patient", std::string());
    }
    gtk_label_set_text(GTK_LABEL(notice.list), lines.c_str());
    gtk_widget_show(notice.box);
}

// Sends the waiting results from `next` on, in turn; the first failure is shown and stops the
// others, which would meet the same unreachable server.
void send_waiting(std::vector<outbox::Waiting> results, std::size_t next) {
    if (next == results.size() || window_closed()) {
        refresh();
        return;
    }
    const outbox::Waiting result = results[next];
    send_in_background([result] { outbox::send(result); },
                       [results = std::move(results), next](bool gone) mutable {
                           if (gone)
                               send_waiting(std::move(results), next + 1);
                           else
                               refresh();
                       });
}

void envoyer_resultats_en_attente(GtkButton*, gpointer) {
    unless_busy("envoyer_resultats_en_attente", [] { send_waiting(outbox::waiting(), 0); });
}

void page_shown(GtkStack* stack, GParamSpec*, gpointer) {
    guarded("outbox page_shown", [&] {
        const char* page = gtk_stack_get_visible_child_name(stack);
        if (page != nullptr && notice.page == page)
            refresh();
    });
}

} // namespace

void add_outbox_notice(GtkStack* stack) {
    notice.page = session().clinician_mode() ? "login_clinicien" : "login_patient";
    GtkWidget* content = find_child(GTK_WIDGET(stack), session().clinician_mode() ? "page_login_clinicien_content"
                                                                                  : "page_login_patient_content");
    if (content == nullptr || !GTK_IS_BOX(content))
        throw std::runtime_error("The first page has no content box to show the results waiting to be sent");

    // The button beside the text and the list, so that the page's own buttons stay within a
    // laptop's screen; the list scrolls past a few results instead of growing the page.
    watch(notice.box, styled(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 24), "outbox_notice", "outbox_notice"));
    gtk_widget_set_halign(notice.box, GTK_ALIGN_CENTER);
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroller), TRUE);
    // The list holds only text: the keyboard's first stop on the page is the send button.
    gtk_widget_set_can_focus(scroller, FALSE);
    watch(notice.text, page_label("", "page_text", "outbox_text"));
    watch(notice.list, page_label("", "code_value", "outbox_list"));
    watch(notice.send,
          styled(gtk_button_new_with_label(tr("Envoyer les résultats").c_str()), "primary", "outbox_send"));
    gtk_widget_set_valign(notice.send, GTK_ALIGN_CENTER);
    g_signal_connect(notice.send, "clicked", G_CALLBACK(envoyer_resultats_en_attente), nullptr);
    gtk_container_add(GTK_CONTAINER(scroller), notice.list);
    gtk_container_add(GTK_CONTAINER(column), notice.text);
    gtk_container_add(GTK_CONTAINER(column), scroller);
    gtk_container_add(GTK_CONTAINER(notice.box), column);
    gtk_container_add(GTK_CONTAINER(notice.box), notice.send);
    gtk_widget_show_all(notice.box);
    // Below the page's title and text, above its buttons; shown only while results wait,
    // whatever shows the whole window.
    gtk_container_add(GTK_CONTAINER(content), notice.box);
    gtk_box_reorder_child(GTK_BOX(content), notice.box, 3);
    gtk_widget_set_no_show_all(notice.box, TRUE);
    gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scroller), LISTED_LINES * line_height(notice.list));
    g_signal_connect(stack, "notify::visible-child", G_CALLBACK(page_shown), nullptr);
    refresh();
}

void keep_saved_result(TestRunner& runner) {
    if (session().clinician_mode() || !runner.record())
        return;
    try {
        outbox::keep(outbox::Kind::resultats, runner.result_file(), *runner.record());
    } catch (const std::exception& failure) {
        // The result is saved; only its later offer to send again is lost.
        logging::log_failure(failure, "The saved result could not be put in the outbox");
    }
}

void saved_result_send_ended(outbox::Kind kind, const std::filesystem::path& result_file,
                             const nlohmann::ordered_json& record, bool gone) {
    if (gone) {
        outbox::sent(result_file);
        return;
    }
    if (kind == outbox::Kind::compte_rendu) {
        try {
            outbox::keep(kind, result_file, record);
        } catch (const std::exception& failure) {
            logging::log_failure(failure, "The report request that failed could not be put in the outbox");
        }
    }
}

} // namespace gui
