#include "velorin_gui/sending.h"

#include <exception>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "velorin_gui/gtk_owners.h"
#include "velorin_gui/test_actions.h"
#include "velorin_store/mailing.h"
#include "velorin_store/translation.h"

using translation::tr;

namespace gui {

namespace {

// The box that holds the visible page's widgets, inside the page's scrolling.
GtkWidget* page_content() {
    GtkWidget* content = gtk_stack_get_visible_child(session().main_stack);
    while (GTK_IS_BIN(content))
        content = gtk_bin_get_child(GTK_BIN(content));
    if (!GTK_IS_BOX(content))
        throw std::runtime_error("The page being sent from holds its widgets in no box");
    return content;
}

// The page being sent from cannot be used, a spinner under it says a mail is on its way, and the
// pointer says the program is busy. References are held on what is changed, so that a window
// closed meanwhile is only restored, never freed under our feet.
class BusyWindow {
public:
    BusyWindow()
        : page(owner::adopt(GTK_WIDGET(g_object_ref(page_content())))),
          progress(owner::adopt(GTK_WIDGET(g_object_ref_sink(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 16))))),
          window(gtk_widget_get_window(GTK_WIDGET(session().window_main))
                     ? owner::adopt(GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(session().window_main)))))
                     : nullptr) {
        gtk_widget_set_name(progress.get(), "envoi_en_cours");
        gtk_widget_set_halign(progress.get(), GTK_ALIGN_CENTER);
        GtkWidget* spinner = gtk_spinner_new();
        gtk_spinner_start(GTK_SPINNER(spinner));
        gtk_container_add(GTK_CONTAINER(progress.get()), spinner);
        GtkWidget* label = gtk_label_new(tr("Envoi en cours...").c_str());
        gtk_style_context_add_class(gtk_widget_get_style_context(label), "page_text");
        gtk_container_add(GTK_CONTAINER(progress.get()), label);
        for_each_child([](GtkWidget* child) { gtk_widget_set_sensitive(child, FALSE); });
        gtk_container_add(GTK_CONTAINER(page.get()), progress.get());
        gtk_widget_show_all(progress.get());
        if (window) {
            const owner::Owned<GdkCursor> busy =
                owner::adopt(gdk_cursor_new_from_name(gdk_window_get_display(window.get()), "wait"));
            gdk_window_set_cursor(window.get(), busy.get());
        }
    }
    ~BusyWindow() {
        if (window)
            gdk_window_set_cursor(window.get(), nullptr);
        if (gtk_widget_get_parent(progress.get()) == page.get())
            gtk_container_remove(GTK_CONTAINER(page.get()), progress.get());
        for_each_child([](GtkWidget* child) { gtk_widget_set_sensitive(child, TRUE); });
    }
    BusyWindow(const BusyWindow&) = delete;
    BusyWindow& operator=(const BusyWindow&) = delete;

private:
    void for_each_child(void (*change)(GtkWidget*)) const {
        const owner::Owned<GList> children = owner::adopt(gtk_container_get_children(GTK_CONTAINER(page.get())));
        for (GList* child = children.get(); child != nullptr; child = child->next)
            change(GTK_WIDGET(child->data));
    }

    owner::Owned<GtkWidget> page;
    owner::Owned<GtkWidget> progress;
    owner::Owned<GdkWindow> window;
};

// What went wrong and what to try, in the operator's words, from the mail layer's reason.
std::string advice_for(const std::exception& failure) {
    using Cause = mailing::SendFailure::Cause;
    const auto* send_failure = dynamic_cast<const mailing::SendFailure*>(&failure);
    switch (send_failure ? send_failure->cause : Cause::other) {
    case Cause::unreachable:
        return tr("Le serveur de messagerie est injoignable. Vérifiez que l'ordinateur est connecté à Internet, puis "
                  "réessayez.");
    case Cause::timed_out:
        return tr("Le serveur de messagerie n'a pas répondu à temps. Vérifiez la connexion à Internet, puis "
                  "réessayez.");
    case Cause::certificate:
        return tr("La connexion sécurisée au serveur de messagerie a échoué : son certificat n'est pas reconnu. "
                  "Vérifiez la date et l'heure de l'ordinateur, puis réessayez ; si l'échec persiste, contactez le "
                  "service d'analyse.");
    case Cause::login_refused:
        return tr("Le serveur de messagerie a refusé l'identifiant ou le mot de passe du compte d'envoi. Demandez "
                  "au service d'analyse une configuration à jour.");
    case Cause::recipient_refused:
        return tr("Le serveur de messagerie a refusé l'adresse du destinataire. Vérifiez l'adresse e-mail, puis "
                  "réessayez.");
    case Cause::other: break;
    }
    return tr("L'envoi a échoué. Réessayez plus tard ; si l'échec persiste, contactez le service d'analyse.");
}

// What waits for no mail to be on its way, in the order it asked.
std::vector<std::function<void()>>& waiting_for_the_send() {
    static std::vector<std::function<void()>> waiting;
    return waiting;
}

void end_send(bool ended_source_pending);

gboolean send_ended(gpointer) {
    end_send(false);
    return G_SOURCE_REMOVE;
}

} // namespace

class MailInFlight {
public:
    explicit MailInFlight(std::function<void(bool)> ended) : ended(std::move(ended)) {}

    BusyWindow busy;
    std::function<void(bool)> ended;
    std::thread worker;
    // Written by the worker; read once it has been joined.
    std::exception_ptr failure;
    guint ended_source = 0;
};

namespace {

// On the main thread, once the worker has ended or is about to.
void end_send(bool ended_source_pending) {
    std::shared_ptr<MailInFlight> flight = std::exchange(session().mail_in_flight, nullptr);
    flight->worker.join();
    if (ended_source_pending)
        g_source_remove(flight->ended_source);
    const std::exception_ptr failure = flight->failure;
    const std::function<void(bool)> ended = std::move(flight->ended);
    flight.reset(); // the window is given back before anything is told
    guarded("mail sent", [&] {
        if (failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& error) {
                report_failure(error, "Erreur lors de l'envoi du mail", tr("Erreur lors de l'envoi du mail"),
                               advice_for(error));
            }
        }
        ended(!failure);
    });
    // What ended may have sent the next mail.
    if (session().busy())
        return;
    for (const std::function<void()>& then : std::exchange(waiting_for_the_send(), {}))
        then();
}

} // namespace

bool window_closed() { return session().window_main == nullptr; }

void send_in_background(std::function<void()> send, std::function<void(bool gone)> ended) {
    Session& s = session();
    if (s.busy())
        throw std::logic_error("A mail is already on its way");
    auto flight = std::make_shared<MailInFlight>(std::move(ended));
    flight->worker = std::thread([flight = flight.get(), send = std::move(send)] {
        try {
            send();
        } catch (...) {
            flight->failure = std::current_exception();
        }
        // The worker's last step: the main thread joins it before reading what it wrote.
        flight->ended_source = g_idle_add(send_ended, nullptr);
    });
    s.mail_in_flight = std::move(flight);
}

void once_sent(std::function<void()> then) {
    if (session().busy())
        waiting_for_the_send().push_back(std::move(then));
    else
        then();
}

void finish_sending() {
    while (session().busy())
        end_send(true);
}

} // namespace gui
