/*
 * Drives a GTK form window from tests by feeding it text, key, focus and crossing events, and
 * reads back what it shows: entry text, validation marks and star pictures. Some helpers edit a
 * widget or emit its signal directly, while press_keys goes through GTK's own event dispatch, so
 * they exercise different handlers. The mail fixture builds on the form fixture: it fills an
 * installation folder with links to the given one, then points the mail settings at a server that
 * lives as long as the test suite.
 */
#include "tests/gui/FormWindowTest.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include "tests/support/test_helpers.h"
#include "velorin_core/paths.h"
#include "velorin_gui/gtk_owners.h"
#include "velorin_store/mailing.h"

namespace form_window_test {

namespace {

// Null on either side counts as different. The byte lengths must agree before std::equal runs,
// because it takes its end from the first buffer only and would otherwise read past the second.
bool same_pixels(GdkPixbuf* shown, GdkPixbuf* expected) {
    if (!shown || !expected || gdk_pixbuf_get_width(shown) != gdk_pixbuf_get_width(expected) ||
        gdk_pixbuf_get_height(shown) != gdk_pixbuf_get_height(expected) ||
        gdk_pixbuf_get_byte_length(shown) != gdk_pixbuf_get_byte_length(expected))
        return false;
    return std::equal(gdk_pixbuf_read_pixels(shown), gdk_pixbuf_read_pixels(shown) + gdk_pixbuf_get_byte_length(shown),
                      gdk_pixbuf_read_pixels(expected));
}

// A file that cannot be loaded gives a null picture, which same_pixels never matches, so
// stars_shown reports '?' instead of crashing.
owner::Owned<GdkPixbuf> star_picture(const char* file) {
    return owner::adopt(gdk_pixbuf_new_from_file((paths::gui_dir() / "Images" / file).c_str(), nullptr));
}

} // namespace

void FormWindowTest::SetUp() {
    WindowTest::SetUp();
    std::filesystem::copy_file(test_helpers::service_public_key(), protocol.path() / "public.pem");
}

// Inserts one character at a time, so that insert handlers run for each as they would for a
// typist. The length passed is in bytes: "é" goes in as one insertion of 2.
void FormWindowTest::type_keys(const std::string& entry, const std::string& text) {
    GtkEditable* editable = GTK_EDITABLE(widget(entry));
    for (const char* c = text.c_str(); *c; c = g_utf8_next_char(c)) {
        gint position = gtk_editable_get_position(editable);
        gtk_editable_insert_text(editable, c, static_cast<gint>(g_utf8_next_char(c) - c), &position);
        // The insertion moves only the local position, so the cursor has to follow it or the next
        // character would land in front of this one.
        gtk_editable_set_position(editable, position);
    }
}

void FormWindowTest::press_keys(const std::string& entry, const std::string& text) {
    GtkWidget* target = widget(entry);
    // Key events are addressed to the toplevel window, which hands them to its focused widget;
    // without the grab they would reach another one.
    gtk_widget_grab_focus(target);
    GdkWindow* window = gtk_widget_get_window(gtk_widget_get_toplevel(target));
    GdkDevice* keyboard =
        gdk_device_get_associated_device(gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
    for (const char* c = text.c_str(); *c; c = g_utf8_next_char(c)) {
        for (const GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
            GdkEvent* event = gdk_event_new(type);
            // gdk_event_free drops a reference on the window, so the event needs one of its own.
            event->key.window = GDK_WINDOW(g_object_ref(window));
            event->key.keyval = gdk_unicode_to_keyval(g_utf8_get_char(c));
            event->key.time = GDK_CURRENT_TIME;
            gdk_event_set_device(event, keyboard);
            gtk_main_do_event(event);
            gdk_event_free(event);
        }
    }
}

void FormWindowTest::clear_entry(const std::string& entry) { gtk_entry_set_text(GTK_ENTRY(widget(entry)), ""); }

std::string FormWindowTest::entry_text(const std::string& entry) {
    return gtk_entry_get_text(GTK_ENTRY(widget(entry)));
}

bool FormWindowTest::marked_invalid(const std::string& name) {
    return gtk_style_context_has_class(gtk_widget_get_style_context(widget(name)), "validation_fail");
}

// Emits the signal on the widget itself, so its handlers run without the test window holding the
// real input focus.
void FormWindowTest::focus(const std::string& name, bool in) {
    GtkWidget* target = widget(name);
    GdkEvent* event = gdk_event_new(GDK_FOCUS_CHANGE);
    if (GdkWindow* window = gtk_widget_get_window(target)) // none while its page is not shown
        event->focus_change.window = GDK_WINDOW(g_object_ref(window));
    event->focus_change.in = in;
    gboolean handled = FALSE;
    g_signal_emit_by_name(target, in ? "focus-in-event" : "focus-out-event", event, &handled);
    gdk_event_free(event);
}

// Gives one character per star, first to last: three solid stars followed by two empty ones read
// "***--", and a button without a pixbuf image reads '?'.
std::string FormWindowTest::stars_shown() {
    const owner::Owned<GdkPixbuf> solid = star_picture("star_solid.svg");
    const owner::Owned<GdkPixbuf> empty = star_picture("star_empty.svg");
    std::string shown;
    for (int k = 1; k <= 5; ++k) {
        GtkWidget* image = gtk_button_get_image(GTK_BUTTON(widget("star" + std::to_string(k))));
        GdkPixbuf* picture = GTK_IS_IMAGE(image) && gtk_image_get_storage_type(GTK_IMAGE(image)) == GTK_IMAGE_PIXBUF
                                 ? gtk_image_get_pixbuf(GTK_IMAGE(image))
                                 : nullptr;
        shown += same_pixels(picture, solid.get()) ? '*' : same_pixels(picture, empty.get()) ? '-' : '?';
    }
    return shown;
}

// A failed ASSERT here leaves only this helper; the calling test carries on unless it checks for
// the failure itself.
void FormWindowTest::test_in_person() {
    click("test_type_presentiel");
    fill_first_page();
    type_text("prenom", "aqjzw");
    click("form_presentiel_1_next");
    fill_second_page();
    click("form_presentiel_2_next");
    set_active("confirm_clinicien");
    click("display_id_patient_start");
    ASSERT_EQ(page(), "fin_test");
    ASSERT_TRUE(dialogs.empty());
}

void FormWindowTest::hover(const std::string& star, bool entering) {
    GtkWidget* target = widget(star);
    GdkEvent* event = gdk_event_new(entering ? GDK_ENTER_NOTIFY : GDK_LEAVE_NOTIFY);
    if (GdkWindow* window = gtk_widget_get_window(target))
        event->crossing.window = GDK_WINDOW(g_object_ref(window));
    gboolean handled = FALSE;
    g_signal_emit_by_name(target, entering ? "enter-notify-event" : "leave-notify-event", event, &handled);
    gdk_event_free(event);
}

void MailWindowTest::SetUpTestSuite() { shared = std::make_unique<Shared>(); }

void MailWindowTest::TearDownTestSuite() { shared.reset(); }

MailWindowTest::GivenRoot::GivenRoot() : root(std::getenv("VELORIN_ROOT")) {}

MailWindowTest::GivenRoot::~GivenRoot() { ::setenv("VELORIN_ROOT", root.c_str(), 1); }

void MailWindowTest::SetUp() {
    namespace fs = std::filesystem;
    const fs::path given_gui = fs::path(given.root) / "velorin_gui";
    for (const auto& entry : fs::directory_iterator(given_gui)) {
        const fs::path link = installation.gui_dir() / entry.path().filename();
        // Names already present in the installation are kept. mail_settings.json is left out
        // because writing through a link would change the given folder's own file.
        if (!fs::exists(link) && entry.path().filename() != "mail_settings.json")
            fs::create_symlink(entry.path(), link);
    }
    fs::create_symlink(fs::path(given.root) / "VERSION", installation.folder() / "VERSION");
    FormWindowTest::SetUp();
    trust_the_server(true);
    answer_dialogs([](GtkDialog*) { return GTK_RESPONSE_OK; });
}

void MailWindowTest::trust_the_server(bool trusted) const {
    installation.write_settings(
        installation.default_settings(trusted ? std::optional(shared->authority.certificate()) : std::nullopt));
}

// Replaces the whole "mailing" entry in its own copy of the config. With server_up false only the
// port differs, so the login details stay those the server expects.
nlohmann::ordered_json MailWindowTest::with_account(nlohmann::ordered_json config, bool server_up) {
    config["mailing"] = {{"smtp_server", mailing::encode("127.0.0.1", mail_test::test_key)},
                         {"smtp_port", server_up ? shared->server.port() : mail_test::closed_port()},
                         {"login", mailing::encode(mail_test::server_login, mail_test::test_key)},
                         {"pwd", mailing::encode(mail_test::server_password, mail_test::test_key)}};
    return config;
}

// Counts on the server shared by the suite, which SetUp here does not reset, so compare with a
// count taken earlier in the same test.
std::size_t MailWindowTest::messages() { return shared->server.events("message").size(); }

} // namespace form_window_test
