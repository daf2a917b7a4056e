// Pictures of every page of the operator window in French and in English, and of the
// first-run window and its file chooser, for a person to look at: window_screenshots DIR
// WIDTHxHEIGHT writes DIR/<lang>/<page>.png from a window on an Xvfb screen of that size, with
// a scratch home and sample data.

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include <gtk/gtk.h>

#include "owners/glib_owners.h"
#include "tests/core/ProtocolFolder.h"
#include "tests/core/ScriptedEngine.h"
#include "tests/gui/WindowTest.h"
#include "tests/gui/window_pages.h"
#include "tests/support/XvfbServer.h"
#include "tests/support/test_helpers.h"
#include "velorin_core/TestRunner.h"
#include "velorin_gui/Popup.h"
#include "velorin_gui/first_run.h"
#include "velorin_gui/interface.h"
#include "velorin_store/config.h"
#include "velorin_store/translation.h"

namespace fs = std::filesystem;
using namespace window_test;

namespace {

// Waits until the window has drawn itself at least once more, then writes what it shows.
void capture(GtkWidget* window, const fs::path& file) {
    // Counts the frames finished since the handler below was connected. The handler holds the
    // address of this local, so it has to be disconnected before the function returns.
    int painted = 0;
    GdkFrameClock* clock = gtk_widget_get_frame_clock(window);
    const gulong handler =
        g_signal_connect_swapped(clock, "after-paint", G_CALLBACK(+[](int* count) { ++*count; }), &painted);
    // Without a requested redraw an idle window may paint no frame at all, and the count would
    // stay at zero until the wait gives up.
    gtk_widget_queue_draw(window);
    // A wait that runs out only warns: the picture is still taken from whatever the window holds
    // by then.
    if (!spin_until([&] { return painted >= 2; }, 10))
        std::cerr << "screenshots: " << file << " may be incomplete\n";
    g_signal_handler_disconnect(clock, handler);
    GdkWindow* shown = gtk_widget_get_window(window);
    GdkPixbuf* picture =
        gdk_pixbuf_get_from_window(shown, 0, 0, gdk_window_get_width(shown), gdk_window_get_height(shown));
    fs::create_directories(file.parent_path());
    GError* error = nullptr;
    // With no picture the save is never tried and `error` stays null, so the message below then
    // ends after the file name, without a reason.
    if (picture == nullptr || !gdk_pixbuf_save(picture, file.c_str(), "png", &error, nullptr)) {
        const owner::Owned<GError> failure = owner::adopt(error);
        std::cerr << "screenshots: cannot write " << file << (failure ? std::string(": ") + failure->message : "")
                  << "\n";
    } else {
        std::cout << file.string() << "\n";
    }
    if (picture != nullptr)
        g_object_unref(picture);
}

void set_label(const char* name, const std::string& text) {
    gtk_label_set_text(GTK_LABEL(gui::widget_named(name)), text.c_str());
}

// The form, the rating and the comment as a clinician would have filled them in.
void fill_in_sample_patient() {
    // Selects a row by its id, not by its position or its shown text. GTK leaves the selection as
    // it was when no row has that id, and the result is not looked at here, so these ids have to
    // match the lists' own.
    const auto choose = [](const char* list, const char* id) {
        gtk_combo_box_set_active_id(GTK_COMBO_BOX(gui::widget_named(list)), id);
    };
    const auto tick = [](const char* button) {
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gui::widget_named(button)), TRUE);
    };
    const auto write = [](const char* view, const char* text) {
        // The length -1 tells GTK to read up to the terminating zero; the text replaces all that
        // the view held.
        gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(gui::widget_named(view))), text, -1);
    };
    gtk_entry_set_text(GTK_ENTRY(gui::widget_named("prenom")), "hélène");
    gtk_entry_set_text(GTK_ENTRY(gui::widget_named("nom")), "françois");
    choose("mois_naissance", "3");
    choose("annee_naissance", "1980");
    tick("feminin_cb");
    tick("droitier_cb");
    choose("ncs_combo_text", "bac+3");
    choose("langue1", "fr");
    choose("langue2", "en");
    tick("premier_test");
    write("remarquesformulaire_txtview", "Patiente venue avec ses lunettes de lecture.");
    gtk_button_clicked(GTK_BUTTON(gui::widget_named("star4")));
    write("commentairefinal_txtview", "Passation calme, bonne concentration jusqu'à la fin.");
}

// Opens one window in `lang`, fills it in once, then shows and captures its pages one after the
// other. The runner is shared between the languages, while the window is closed at the end so that
// the next call opens its own.
void pages_of(TestRunner& runner, const std::string& lang, const fs::path& folder) {
    VLGuiConfig::set_config(configuration("clinicien", lang));
    gui::open_window(runner);
    // A page change takes effect at once; with an animated one, the few frames that capture waits
    // for could show two pages halfway through the change.
    gtk_stack_set_transition_type(gui::session().main_stack, GTK_STACK_TRANSITION_TYPE_NONE);
    GtkWidget* window = GTK_WIDGET(gui::session().window_main);
    // The GdkWindow is null until the widget is realized, hence the test before its state is read.
    // Full screen comes from a later event, and a capture before it would have another size.
    spin_until([&] {
        GdkWindow* shown = gtk_widget_get_window(window);
        return shown && (gdk_window_get_state(shown) & GDK_WINDOW_STATE_FULLSCREEN);
    });

    // Sample values where the program would have filled the page in.
    runner.prepare_patient(stored_patient("Hélène"));
    fill_in_sample_patient();
    for (const char* code : {"code_patient", "code_patient2", "code_patient3"})
        set_label(code, runner.patient_short_code());
    set_label("erreur_text", translation::tr("Le test a été interrompu"));
    set_label("resultats_envoyes", translation::tr("Résultats envoyés"));
    gtk_button_clicked(GTK_BUTTON(gui::widget_named("login_clinicien_correspondances")));

    for (const char* page : WINDOW_PAGES) {
        gui::session().show_page(page);
        capture(window, folder / (std::string(page) + ".png"));
    }
    gui::close_window();
    spin_pending();
}

// The first-run window, then its file chooser opened on a folder that holds a configuration.
void first_run_of(const std::string& lang, const fs::path& folder) {
    // pages_of has just set a configuration, so both the loaded one and the stored file are
    // dropped here. Removing a file that does not exist is no error.
    VLGuiConfig::forget_loaded_config();
    fs::remove(VLGuiConfig::get_datadir() / "config.json");
    ::setenv("LANGUAGE", lang.c_str(), 1);
    // The toolkit's own texts (the chooser's) follow LANGUAGE only once the C library drops
    // the translations it looked up for the previous language.
    std::setlocale(LC_ALL, "");
    first_run::choose_language();
    const fs::path downloads = fs::path(std::getenv("HOME")) / "Téléchargements";
    fs::create_directories(downloads);
    test_helpers::write_file(downloads / "invitation.velorin_config", configuration("patient", lang).dump());
    // Stands in for the user's answer: shows the chooser, waits until it is mapped, since capture
    // needs its GdkWindow and frame clock, then cancels so that no file is chosen. It refers to
    // locals of this function, so it is taken out again once run_window has returned.
    gui::set_dialog_runner([&](GtkDialog* dialog) {
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), downloads.c_str());
        gtk_window_present(GTK_WINDOW(dialog));
        spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(dialog)); });
        capture(GTK_WIDGET(dialog), folder / "first_run_file_chooser.png");
        return GTK_RESPONSE_CANCEL;
    });
    // Prepared before run_window, which keeps control until its main loop is quit. The window is
    // captured before its button is clicked, because the click brings up the chooser.
    NextTurn shoot([&] {
        GList* toplevels = gtk_window_list_toplevels();
        for (GList* window = toplevels; window != nullptr; window = window->next)
            if (GtkWidget* open = gui::find_child(GTK_WIDGET(window->data), "first_run_open")) {
                capture(GTK_WIDGET(window->data), folder / "first_run.png");
                gtk_button_clicked(GTK_BUTTON(open));
            }
        // The list belongs to the caller but the windows in it do not, so only the list is freed.
        g_list_free(toplevels);
        // Reached whether or not a window had the button, so the loop ends in both cases.
        gui::quit_main_loop();
    });
    first_run::run_window();
    gui::set_dialog_runner(nullptr);
}

} // namespace

// The scratch home, the X server and the environment are set up before gtk_init, which reads the
// display and backend settings. The home is declared before the server and the runner, so it is
// destroyed after them.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: window_screenshots DIR WIDTHxHEIGHT\n";
        return EXIT_FAILURE;
    }
    const test_support::ScreenSize screen = test_support::parseScreenSize(argv[2]);
    const fs::path out = fs::absolute(argv[1]);
    const test_helpers::TempDir home;
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    const test_support::XvfbServer server(screen.width, screen.height);
    ::setenv("DISPLAY", server.display().c_str(), 1);
    ::setenv("GDK_BACKEND", "x11", 1);
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    window_test::keep_first_quark_table_out_of_leak_check();
    gtk_init(nullptr, nullptr);

    const ProtocolFolder protocol;
    Script script;
    TestRunner runner(VLGuiConfig::get_datadir(), "v1.0", script.factory());
    for (const char* prenom : {"Zoé", "Hélène"}) {
        runner.prepare_patient(stored_patient(prenom));
        runner.append_patient_to_csvlog();
    }
    // For each language the pages come first: first_run_of deletes the configuration, and the next
    // turn's pages_of sets a new one. The pictures go to DIR/fr, then DIR/en.
    for (const std::string lang : {"fr", "en"}) {
        pages_of(runner, lang, out / lang);
        first_run_of(lang, out / lang);
    }
    return EXIT_SUCCESS;
}
