// A GTK module that lets an end-to-end test drive the real program's window: GTK loads it
// into `velorin` when GTK_MODULES names it, and it connects to the Unix socket named by
// VELORIN_TEST_CONTROL. The test sends one JSON request per line; the module runs each on
// the main loop's thread, as a person's click or keystroke would be handled, and answers one
// JSON line carrying the request's id.
//
// Requests ("op", then its members):
//   page                      -> {"page": visible page of "main_stack", or null}
//   click    widget           -> clicks the button
//   activate widget, active   -> sets a check or radio button
//   choose   widget, item     -> selects the combo box item of that id
//   type     widget, text     -> replaces the text of an entry or a text view
//   text     widget           -> {"text": what a label, entry or text view shows}
//   font     widget           -> {"font": the family of the font that draws its text}
//   dialogs                   -> {"dialogs": [{"title", "text", "secondary"}]} of open dialogs
//   respond  response         -> answers the newest open dialog
//   record                    -> {"record": the JSON text of the test runner's current patient
//                                record, or null}: what the window would save, read through
//                                the window's own state (the program exports its symbols)
// Widgets are found by name, on the visible page first; an operation on a widget that is not
// on screen fails, as it would for a person. A failure answers {"error": "..."}.
//
// The socket source may recurse: while a click runs a modal dialog, further requests (to
// read and answer that dialog) are handled by the dialog's own loop, and the click's answer
// follows once its handler has returned. The engine's battery runs no loop at all: requests
// sent meanwhile wait in the socket until a dialog's loop or the battery's end.

#include "velorin_core/TestRunner.h"
#include "velorin_gui/interface.h"

#include <dlfcn.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <link.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

int control_socket = -1;
std::string pending; // bytes read but not yet a whole request

std::string name_of(GtkWidget* widget) {
    const char* name = gtk_widget_get_name(widget);
    return name != nullptr ? name : "";
}

std::string id_of(GtkWidget* widget) {
    const char* id = gtk_buildable_get_name(GTK_BUILDABLE(widget));
    return id != nullptr ? id : "";
}

// Depth-first, the widget itself first, internal children included.
GtkWidget* find(GtkWidget* widget, std::string_view name) {
    if (name_of(widget) == name || id_of(widget) == name)
        return widget;
    if (!GTK_IS_CONTAINER(widget))
        return nullptr;
    struct Search {
        std::string_view name;
        GtkWidget* found = nullptr;
    } search{name};
    gtk_container_forall(
        GTK_CONTAINER(widget),
        [](GtkWidget* child, gpointer data) {
            auto* state = static_cast<Search*>(data);
            if (state->found == nullptr)
                state->found = find(child, state->name);
        },
        &search);
    return search.found;
}

GtkStack* main_stack() {
    GList* windows = gtk_window_list_toplevels();
    GtkStack* stack = nullptr;
    for (GList* item = windows; item != nullptr && stack == nullptr; item = item->next) {
        GtkWidget* found = find(GTK_WIDGET(item->data), "main_stack");
        if (found != nullptr && GTK_IS_STACK(found))
            stack = GTK_STACK(found);
    }
    g_list_free(windows);
    return stack;
}

// The widget a person would mean: on the visible page first, then anywhere on screen.
GtkWidget* widget(const std::string& name) {
    if (GtkStack* stack = main_stack()) {
        if (GtkWidget* page = gtk_stack_get_visible_child(stack))
            if (GtkWidget* found = find(page, name))
                return found;
    }
    GList* windows = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* item = windows; item != nullptr && found == nullptr; item = item->next)
        found = find(GTK_WIDGET(item->data), name);
    g_list_free(windows);
    if (found == nullptr)
        throw std::runtime_error("no widget named " + name);
    return found;
}

GtkWidget* on_screen(const std::string& name) {
    GtkWidget* found = widget(name);
    if (!gtk_widget_get_mapped(found))
        throw std::runtime_error(name + " is not on screen");
    if (!gtk_widget_is_sensitive(found))
        throw std::runtime_error(name + " cannot be used now");
    return found;
}

std::string text_of(GtkWidget* found) {
    if (GTK_IS_LABEL(found))
        return gtk_label_get_text(GTK_LABEL(found));
    if (GTK_IS_ENTRY(found))
        return gtk_entry_get_text(GTK_ENTRY(found));
    if (GTK_IS_TEXT_VIEW(found)) {
        GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(found));
        GtkTextIter start;
        GtkTextIter end;
        gtk_text_buffer_get_bounds(buffer, &start, &end);
        gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
        std::string copy = text;
        g_free(text);
        return copy;
    }
    if (GTK_IS_BUTTON(found) && gtk_button_get_label(GTK_BUTTON(found)) != nullptr)
        return gtk_button_get_label(GTK_BUTTON(found));
    throw std::runtime_error(name_of(found) + " shows no text");
}

// The font the widget's style asks for may be missing: this is the one that is found.
std::string font_of(GtkWidget* found) {
    PangoContext* context = gtk_widget_get_pango_context(found);
    PangoFont* font = pango_context_load_font(context, pango_context_get_font_description(context));
    if (font == nullptr)
        throw std::runtime_error(name_of(found) + " has no font");
    PangoFontDescription* used = pango_font_describe(font);
    const char* family = pango_font_description_get_family(used);
    std::string copy = family != nullptr ? family : "";
    pango_font_description_free(used);
    g_object_unref(font);
    return copy;
}

json open_dialogs() {
    json dialogs = json::array();
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr; item = item->next) {
        GtkWidget* window = GTK_WIDGET(item->data);
        if (!GTK_IS_DIALOG(window) || !gtk_widget_get_visible(window))
            continue;
        json dialog{
            {"title", gtk_window_get_title(GTK_WINDOW(window)) ? gtk_window_get_title(GTK_WINDOW(window)) : ""}};
        if (GTK_IS_MESSAGE_DIALOG(window)) {
            gchar* text = nullptr;
            gchar* secondary = nullptr;
            g_object_get(window, "text", &text, "secondary-text", &secondary, nullptr);
            dialog["text"] = text != nullptr ? text : "";
            dialog["secondary"] = secondary != nullptr ? secondary : "";
            g_free(text);
            g_free(secondary);
        }
        dialogs.push_back(dialog);
    }
    g_list_free(windows);
    return dialogs;
}

GtkDialog* newest_dialog() {
    GList* windows = gtk_window_list_toplevels();
    GtkDialog* newest = nullptr;
    // The list comes newest first.
    for (GList* item = windows; item != nullptr && newest == nullptr; item = item->next)
        if (GTK_IS_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
            newest = GTK_DIALOG(item->data);
    g_list_free(windows);
    if (newest == nullptr)
        throw std::runtime_error("no dialog is open");
    return newest;
}

json run(const json& request) {
    const std::string op = request.at("op");
    if (op == "page") {
        GtkStack* stack = main_stack();
        const char* page = stack != nullptr ? gtk_stack_get_visible_child_name(stack) : nullptr;
        return {{"page", page != nullptr ? json(page) : json()}};
    }
    if (op == "dialogs")
        return {{"dialogs", open_dialogs()}};
    if (op == "record") {
        if (!gui::session().has_runner() || !gui::session().runner().record())
            return {{"record", nullptr}};
        return {{"record", gui::session().runner().record()->dump()}};
    }
    if (op == "respond") {
        gtk_dialog_response(newest_dialog(), request.at("response").get<int>());
        return json::object();
    }
    const std::string name = request.at("widget");
    if (op == "text")
        return {{"text", text_of(widget(name))}};
    if (op == "font")
        return {{"font", font_of(widget(name))}};
    GtkWidget* target = on_screen(name);
    if (op == "click") {
        if (!GTK_IS_BUTTON(target))
            throw std::runtime_error(name + " is not a button");
        gtk_button_clicked(GTK_BUTTON(target));
        // A click that sends a mail is answered once the mail has gone or failed, as a person
        // waits for the spinner under the page to go.
        while (gui::session().busy())
            g_main_context_iteration(nullptr, TRUE);
    } else if (op == "activate") {
        if (!GTK_IS_TOGGLE_BUTTON(target))
            throw std::runtime_error(name + " is not a check or radio button");
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(target), request.at("active").get<bool>());
    } else if (op == "choose") {
        if (!GTK_IS_COMBO_BOX(target))
            throw std::runtime_error(name + " is not a list");
        const std::string id = request.at("item");
        if (!gtk_combo_box_set_active_id(GTK_COMBO_BOX(target), id.c_str()))
            throw std::runtime_error(name + " has no item " + id);
    } else if (op == "type") {
        const std::string text = request.at("text");
        if (GTK_IS_ENTRY(target))
            gtk_entry_set_text(GTK_ENTRY(target), text.c_str());
        else if (GTK_IS_TEXT_VIEW(target))
            gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(target)), text.c_str(), -1);
        else
            throw std::runtime_error(name + " takes no text");
    } else {
        throw std::runtime_error("unknown operation " + op);
    }
    return json::object();
}

void answer(const json& reply) {
    const std::string line = reply.dump() + "\n";
    std::size_t sent = 0;
    while (sent < line.size()) {
        const ssize_t written = send(control_socket, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (written <= 0)
            return; // the test has gone: nothing more to tell it
        sent += static_cast<std::size_t>(written);
    }
}

// Takes one request off the socket and runs it. What follows the request is left in the
// socket: a loop nested inside the request (a modal dialog's) then finds the socket readable
// and handles the next requests, which it would never see if they waited in a buffer of ours.
gboolean on_request(gint fd, GIOCondition, gpointer) {
    char chunk[4096];
    const ssize_t seen = recv(fd, chunk, sizeof chunk, MSG_PEEK);
    if (seen <= 0)
        return G_SOURCE_REMOVE;
    const void* newline = std::memchr(chunk, '\n', static_cast<std::size_t>(seen));
    const std::size_t wanted = newline != nullptr
                                   ? static_cast<std::size_t>(static_cast<const char*>(newline) - chunk) + 1
                                   : static_cast<std::size_t>(seen);
    const ssize_t got = read(fd, chunk, wanted);
    if (got <= 0)
        return G_SOURCE_REMOVE;
    pending.append(chunk, static_cast<std::size_t>(got));
    if (newline == nullptr)
        return G_SOURCE_CONTINUE; // the rest of the request is still on its way
    std::string line = std::exchange(pending, std::string());
    line.pop_back(); // the newline
    json reply;
    json id;
    try {
        const json request = json::parse(line);
        id = request.value("id", json());
        reply = run(request);
    } catch (const std::exception& failure) {
        reply = {{"error", failure.what()}};
    }
    reply["id"] = id;
    answer(reply);
    return G_SOURCE_CONTINUE;
}

// The engine's SDL unloads the GL libraries when a battery ends, and the leak checker would
// then report what their globals held as leaked. Loading them here first, never to be
// unloaded, keeps those globals in sight for the program's life, as the engine tests do.
void keep_gl_libraries() {
    dlopen("libGL.so.1", RTLD_NOW | RTLD_NODELETE);
    void* mesa = dlopen("libGLX_mesa.so.0", RTLD_NOW | RTLD_NODELETE);
    link_map* loaded = nullptr;
    if (mesa == nullptr || dlinfo(mesa, RTLD_DI_LINKMAP, &loaded) != 0)
        return;
    // Mesa's software driver, the one used on an X server without a GPU, lies beside it.
    const std::filesystem::path driver = std::filesystem::path(loaded->l_name).parent_path() / "dri" / "swrast_dri.so";
    dlopen(driver.c_str(), RTLD_NOW | RTLD_NODELETE);
}

} // namespace

extern "C" G_MODULE_EXPORT void gtk_module_init(gint*, gchar***) {
    const char* path = std::getenv("VELORIN_TEST_CONTROL");
    if (path == nullptr)
        return;
    keep_gl_libraries();
    control_socket = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
    if (connect(control_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        g_warning("window control: cannot connect to %s", path);
        return;
    }
    GSource* source = g_unix_fd_source_new(control_socket, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP));
    g_source_set_callback(source, G_SOURCE_FUNC(on_request), nullptr, nullptr);
    g_source_set_can_recurse(source, TRUE);
    g_source_attach(source, nullptr);
    g_source_unref(source);
}
