// The operator window on a 1920x1080 screen: start-up in each mode, the page graph, the quit
// dialog, the version texts, and the English catalogue applied to the real UI definition (the
// test launch is in test_launch_test.cpp).

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/gui/WindowTest.h"
#include "tests/support/test_helpers.h"
#include "velorin_gui/Popup.h"
#include "velorin_gui/interface.h"
#include "velorin_store/config.h"

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using namespace window_test;

namespace {

using Window = WindowTest;

// Drives the window by clicks, filled forms and key presses, then reads back the page, the labels,
// the patient record and the dialogs that opened. A dialog is answered by a function that has to
// be set before the action that opens it. Tests about the end of the program go through
// run_start(), which runs the main loop, while tests of pages and labels call open(). The window's
// state is global in gui::session(), so a loop that opens several windows closes each one before
// the next. The version and widget search tests need no operator window.
bool is_fullscreen() {
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(gui::session().window_main));
    // A widget has no GdkWindow until it is realized; that counts as not full screen, so this can
    // be polled from the very start.
    return window != nullptr && (gdk_window_get_state(window) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

// Gives -1 when the image holds no picture, a height no picture can have, so the caller's
// comparison fails with a readable number. The pixbuf still belongs to the image and must not be
// released here.
int picture_height(const std::string& image_name) {
    GdkPixbuf* picture =
        gtk_image_get_pixbuf(GTK_IMAGE(gui::find_child(GTK_WIDGET(gui::session().main_stack), image_name)));
    return picture ? gdk_pixbuf_get_height(picture) : -1;
}

std::string root_font() {
    gchar* font = nullptr;
    // g_object_get hands over a copy that the caller must free. It goes into a std::string first,
    // with an empty text in place of null, because a std::string must not be built from a null
    // pointer.
    g_object_get(gtk_settings_get_default(), "gtk-font-name", &font, nullptr);
    std::string text = font ? font : "";
    g_free(font);
    return text;
}

bool has_class(GtkWidget* widget, const char* style_class) {
    return gtk_style_context_has_class(gtk_widget_get_style_context(widget), style_class);
}

// Emits a key press or release on the main window as the toolkit would; true when a handler
// took it.
bool key_event(GdkEventType type, guint keyval) {
    GtkWidget* window = GTK_WIDGET(gui::session().window_main);
    GdkEvent* event = gdk_event_new(type);
    // gdk_event_free releases the event's window, so the event needs a reference of its own.
    // Without g_object_ref, each simulated key would take one reference away from the main
    // window's GdkWindow.
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
    event->key.keyval = keyval;
    gboolean handled = FALSE;
    // The last argument receives the signal's result. GTK stops at the first handler that returns
    // TRUE, and handled stays FALSE when none does.
    g_signal_emit_by_name(window, type == GDK_KEY_PRESS ? "key-press-event" : "key-release-event", event, &handled);
    gdk_event_free(event);
    return handled;
}

// A key pressed and released on the main window; whether a handler took the release.
bool tap_key(guint keyval) {
    // The press must come first: an Escape released without its press opens no dialog, as
    // OtherKeysAreLeftToTheToolkit checks.
    key_event(GDK_KEY_PRESS, keyval);
    return key_event(GDK_KEY_RELEASE, keyval);
}

int open_dialogs() {
    int count = 0;
    // The caller owns this list but not the windows in it, so the list alone is freed. It holds
    // hidden windows as well, so a dialog that was hidden and not destroyed is still counted.
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* window = toplevels; window != nullptr; window = window->next)
        count += GTK_IS_DIALOG(window->data) ? 1 : 0;
    g_list_free(toplevels);
    return count;
}

TEST_F(Window, EachModeStartsOnItsFirstPageFullScreenWithTheVersionOnBothTermsLabels) {
    const struct {
        const char* type;
        const char* first_page;
        // The clinician's login page fills this label when it is shown, so it stays empty in
        // patient mode, although the e-mail entry holds the configured address in both modes.
        const char* code_clinicien;
    } cases[] = {{"clinicien", "login_clinicien", "dr.house@clinique.fr"}, {"patient", "login_patient", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        open(c.type);
        EXPECT_EQ(page(), c.first_page);
        EXPECT_TRUE(spin_until(is_fullscreen)) << "the window never went full screen";
        // The new size reaches the widgets in a later turn of the main loop than the full screen
        // state may, so it is awaited separately instead of being read at once.
        EXPECT_TRUE(spin_until([] {
            return gtk_widget_get_allocated_width(GTK_WIDGET(gui::session().window_main)) == 1920 &&
                   gtk_widget_get_allocated_height(GTK_WIDGET(gui::session().window_main)) == 1080;
        }));
        for (const char* terms : {"cgu_label_patient", "cgu_label_clinicien"})
            EXPECT_EQ(label_text(terms),
                      "Velorin est réservé aux professionnels de santé et à leurs patients, version : v1.0.0");
        // The login page's label is filled when that page is shown, from the configuration.
        EXPECT_EQ(label_text("code_clinicien"), c.code_clinicien);
        EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(widget("email_entry"))), "dr.house@clinique.fr");
        EXPECT_TRUE(has_class(GTK_WIDGET(gui::session().main_stack), "normal_screen"));
        EXPECT_EQ(root_font(), "Poppins 35");
        // At this height the shares come out whole: 0.3 x 1080 = 324 and 0.1 x 1080 = 108. One
        // pixel lower they would be cut to 323 and 107.
        EXPECT_EQ(picture_height("vl_logo_1"), 324) << "pictures keep their size from 1080 pixels up";
        EXPECT_EQ(picture_height("next_4"), 108);
        gui::close_window();
    }
}

// Each form page is sent empty first and filled afterwards, so its check is seen to refuse and
// then to accept. The number of dialogs follows this: 1 after the first refusal, 2 after the
// second, and still 2 at the end because an accepted page opens none.
TEST_F(Window, ClinicianRegistersAPatientInPersonThroughBothFormChecks) {
    answer_dialogs([](GtkDialog*) { return GTK_RESPONSE_OK; });
    open("clinicien");
    click("login_clinicien_start");
    EXPECT_EQ(page(), "test_type");
    click("test_type_presentiel");
    EXPECT_EQ(page(), "form_presentiel_1");
    EXPECT_TRUE(gui::session().test_presentiel);

    click("form_presentiel_1_next");
    EXPECT_EQ(page(), "form_presentiel_1");
    // Stops the test when no dialog came, since the lines below index the vector.
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].primary, "Données patient invalides");
    EXPECT_EQ(dialogs[0].secondary,
              "Merci de vérifier que tous les champs sont remplis et que l'âge est compris entre 13 et 65 ans\n\n"
              "À corriger :\n• Prénom\n• Nom\n• Date de naissance\n• Sexe\n• Latéralité\n• Niveau d'études");
    EXPECT_TRUE(dialogs[0].transient_for_main_window);
    EXPECT_TRUE(dialogs[0].popup_style);

    fill_first_page();
    click("form_presentiel_1_next");
    EXPECT_EQ(page(), "form_presentiel_2");
    click("form_presentiel_2_next");
    EXPECT_EQ(page(), "form_presentiel_2");
    ASSERT_EQ(dialogs.size(), 2u);
    EXPECT_EQ(dialogs[1].primary, "Données patient invalides");
    // The age limits are missing from this message, as the birth date belongs to the first page,
    // and the list names only the two fields of the second.
    EXPECT_EQ(dialogs[1].secondary,
              "Merci de vérifier que tous les champs sont remplis\n\nÀ corriger :\n• Langue maternelle\n• Passation");

    fill_second_page();
    click("form_presentiel_2_next");
    EXPECT_EQ(page(), "display_id_patient");
    // The record is an optional that the lines below dereference, so the test stops here if the
    // second form created no patient.
    ASSERT_TRUE(runner->record().has_value());
    EXPECT_EQ(runner->patient_short_code().size(), 6u);
    EXPECT_EQ(label_text("code_patient"), runner->patient_short_code());
    EXPECT_EQ((*runner->record())["mode"], "presentiel");
    EXPECT_EQ((*runner->record())["version"], "expert-v1");
    EXPECT_EQ(dialogs.size(), 2u);
}

// The same two forms serve both kinds of test. The choice made on test_type is kept in
// test_presentiel, and it shows again after the second form: another page follows, and the record
// gets the mode "distanciel".
TEST_F(Window, ClinicianRegistersAPatientForATestAtHome) {
    open("clinicien");
    click("login_clinicien_start");
    click("test_type_distanciel");
    EXPECT_EQ(page(), "form_presentiel_1");
    EXPECT_FALSE(gui::session().test_presentiel);
    fill_first_page();
    click("form_presentiel_1_next");
    fill_second_page();
    click("form_presentiel_2_next");
    EXPECT_EQ(page(), "test_distance_1");
    EXPECT_EQ((*runner->record())["mode"], "distanciel");
}

// Where a button leads, and what it clears, can depend on the mode. Cancelling a deletion goes
// back to the results page of that mode, and nouveau_patient_button clears the record for a
// clinician but keeps it for a patient.
TEST_F(Window, EveryOtherTransitionOfThePageGraph) {
    const struct {
        const char* type;
        const char* from;
        const char* button;
        const char* to;
        // True when the button must empty the patient record and clear email_sent, false when it
        // must leave both alone.
        bool resets;
    } cases[] = {
        {"clinicien", "login_clinicien", "login_clinicien_start", "test_type", false},
        {"clinicien", "enregistrer_resultats_clinicien", "enregistrer_clinicien_delete", "confirmer_suppression",
         false},
        {"patient", "enregistrer_resultats_patient", "enregistrer_patient_delete", "confirmer_suppression", false},
        {"clinicien", "confirmer_suppression", "annuler_suppression_button", "enregistrer_resultats_clinicien", false},
        {"patient", "confirmer_suppression", "annuler_suppression_button", "enregistrer_resultats_patient", false},
        {"clinicien", "confirmer_suppression", "confirmer_suppression_button", "nouveau_patient", true},
        {"patient", "confirmer_suppression", "confirmer_suppression_button", "quitter_patient", true},
        {"clinicien", "erreur", "erreur_menu", "nouveau_patient", true},
        {"clinicien", "apprentissage_non_concluant", "apprentissage_menu", "nouveau_patient", true},
        {"patient", "apprentissage_non_concluant", "apprentissage_menu", "nouveau_patient", true},
        {"clinicien", "test_distance_1", "test_distance_1_menu", "nouveau_patient", true},
        {"clinicien", "test_distance_2", "test_distance_2_menu", "nouveau_patient", true},
        {"clinicien", "demander_cpte_rendu", "pas_de_compte_rendu_button", "nouveau_patient", false},
        {"clinicien", "nouveau_patient", "nouveau_patient_button", "test_type", true},
        {"patient", "nouveau_patient", "nouveau_patient_button", "login_patient", false},
        {"clinicien", "correspondances", "correspondances_continue", "test_type", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + ": " + c.button);
        open(c.type);
        // A patient and a sent e-mail are put in place first, so that a reset and the absence of
        // one can both be seen.
        runner->prepare_patient(stored_patient());
        gui::session().email_sent = true;
        // The page is shown directly, not reached by clicks, so a failing row points at its own
        // button and not at an earlier one.
        gui::session().show_page(c.from);
        click(c.button);
        EXPECT_EQ(page(), c.to);
        if (c.resets) {
            // A reset leaves a record holding a note of 0, not an absent record.
            EXPECT_EQ(runner->record(), ordered_json({{"note", 0}}));
            EXPECT_FALSE(gui::session().email_sent);
        } else {
            EXPECT_EQ((*runner->record())["prenom"], "Hélène");
            EXPECT_TRUE(gui::session().email_sent);
        }
        gui::close_window();
    }
}

// A page renamed in the UI definition and not in the page graph would only fail when an
// operator reaches it.
TEST_F(Window, EveryPageOfThePageGraphIsInTheWindow) {
    open("clinicien");
    // Both pages of a step are looked up whatever mode is open, because one window holds the pages
    // of the two modes.
    for (const gui::PageStep& step : gui::page_steps())
        for (const char* page : {step.clinician_page, step.patient_page})
            EXPECT_NE(gtk_stack_get_child_by_name(gui::session().main_stack, page), nullptr)
                << step.event << " leads to " << page;
}

TEST_F(Window, QuittingAndClosingTheWindowEndTheProgram) {
    // Two quit buttons on different pages, and the main window destroyed as it is when the
    // operator closes it. Each way ends the program, so each gets a start of its own.
    const std::vector<std::function<void()>> ways = {
        [] { click("login_clinicien_quit"); },
        [] { click("nouveau_patient_quit"); },
        [] { gtk_widget_destroy(GTK_WIDGET(gui::session().window_main)); },
    };
    for (std::size_t i = 0; i < ways.size(); ++i)
        EXPECT_TRUE(run_start(configuration("clinicien"), ways[i])) << "way " << i;
}

TEST_F(Window, OpeningTheResultsFolderHandsItToTheDesktopAndEndsTheProgram) {
    // Without a file manager for folders the window stays and gives the folder's path to copy.
    bool selectable = false;
    // The message area holds the main text and then the secondary one, which carries the path, so
    // the last label is the one that must be selectable. Checking for two labels first keeps a
    // dialog without secondary text from passing on its main text.
    answer_dialogs([&](GtkDialog* dialog) {
        GList* labels =
            gtk_container_get_children(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))));
        selectable = g_list_length(labels) == 2 && gtk_label_get_selectable(GTK_LABEL(g_list_last(labels)->data));
        g_list_free(labels);
        return GTK_RESPONSE_OK;
    });
    bool went_on = false;
    std::unique_ptr<NextTurn> next;
    EXPECT_TRUE(run_start(configuration("clinicien"), [&] {
        click("login_clinicien_folder");
        // Here the loop is expected to go on: the folder cannot be opened, the window stays, and
        // this queued turn has to end the loop itself.
        next = std::make_unique<NextTurn>([&] {
            went_on = true;
            gui::quit_main_loop();
        });
    }));
    EXPECT_TRUE(went_on) << "the program ended without opening the folder";
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].primary, "Impossible d'ouvrir le dossier des résultats");
    EXPECT_EQ(dialogs[0].secondary, "Aucun gestionnaire de fichiers n'a pu l'ouvrir. Le dossier est ici (vous pouvez "
                                    "copier ce chemin) :\n" +
                                        (data_dir() / "Data_Velorin" / "resultats").string());
    EXPECT_TRUE(selectable);
    EXPECT_NE(log().find("Cannot open the results folder"), std::string::npos);

    // A stand-in file manager, registered for folders as a desktop would: it leaves a link to
    // the folder it was asked to open.
    const fs::path opened = dir / "opened";
    const fs::path applications = fs::path(g_get_user_data_dir()) / "applications";
    fs::create_directories(applications);
    // The desktop replaces %f with the folder's path, so the command creates a link named opened
    // that points at the results folder.
    test_helpers::write_file(applications / "velorin-test-files.desktop",
                             "[Desktop Entry]\nType=Application\nName=Files\nExec=/bin/ln -s %f " + opened.string() +
                                 "\nMimeType=inode/directory;\n");
    fs::create_directories(g_get_user_config_dir());
    // Makes the entry above the default for folders. Both files lie in the user's own data and
    // configuration directories, where GLib looks for them.
    test_helpers::write_file(fs::path(g_get_user_config_dir()) / "mimeapps.list",
                             "[Default Applications]\ninode/directory=velorin-test-files.desktop\n");

    // No further turn is queued this time: once the folder has been handed over, the program must
    // end by itself.
    EXPECT_TRUE(run_start(configuration("clinicien"), [] { click("login_clinicien_folder"); }));
    // The file manager is a separate process and may still be at work when run_start returns,
    // hence the wait. It is an assertion because read_symlink throws when there is no link.
    ASSERT_TRUE(spin_until([&] { return fs::is_symlink(opened); })) << "no file manager was asked";
    EXPECT_EQ(fs::read_symlink(opened), data_dir() / "Data_Velorin" / "resultats");
}

TEST_F(Window, AConfigurationTheWindowCannotServeStopsItsStartUpWithTheReason) {
    ordered_json one_limit = configuration("clinicien");
    // A single number where a lower and an upper limit are needed.
    one_limit["limites_age"] = {13};
    ordered_json no_patient = configuration("patient");
    no_patient.erase("patient");
    const struct {
        ordered_json config;
        const char* reason;
    } cases[] = {{one_limit, "\"limites_age\") must give a lower and an upper age"},
                 {no_patient, "patient mode but its configuration names no patient"}};
    for (const auto& c : cases) {
        VLGuiConfig::set_config(c.config); // both pass the store's own validation
        // Caught by hand rather than with EXPECT_THROW, because the text of the reason is checked
        // as well as the type.
        try {
            gui::open_window(*runner);
            ADD_FAILURE() << "started with " << c.config.dump();
        } catch (const std::runtime_error& failure) {
            EXPECT_NE(std::string(failure.what()).find(c.reason), std::string::npos) << failure.what();
        }
        EXPECT_EQ(gui::session().window_main, nullptr) << "no window is left behind";
    }
}

// ---- Quit by keyboard ----------------------------------------------------------------------

TEST_F(Window, EscapeAsksWhetherToQuitAndOnlyQuitterEndsTheProgram) {
    const struct {
        const char* answer;
        int response;
        bool ends;
    } cases[] = {
        {"Reprendre", GTK_RESPONSE_CANCEL, false},
        {"closed by the window manager", GTK_RESPONSE_DELETE_EVENT, false},
        {"Quitter", GTK_RESPONSE_OK, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        // The fixture keeps adding to this list, and each case expects exactly one dialog.
        dialogs.clear();
        answer_dialogs([&](GtkDialog*) { return c.response; });
        bool went_on = false;
        std::unique_ptr<NextTurn> next;
        EXPECT_TRUE(run_start(configuration("clinicien"), [&] {
            // The dialog runs inside the key handler, so it has been answered by the time tap_key
            // returns, and the turn queued below comes after the answer.
            EXPECT_TRUE(tap_key(GDK_KEY_Escape));
            // After "Quitter" the loop has ended and this turn never runs. After the other two
            // answers it runs, finds the login page still on show and stops the loop, which is why
            // went_on must be the opposite of ends.
            next = std::make_unique<NextTurn>([&] {
                went_on = true;
                EXPECT_EQ(page(), "login_clinicien");
                gui::quit_main_loop();
            });
        }));
        EXPECT_EQ(went_on, !c.ends);
        ASSERT_EQ(dialogs.size(), 1u);
        EXPECT_EQ(dialogs[0].title, "Confirmation");
        EXPECT_EQ(dialogs[0].primary, "Voulez-vous quitter Velorin ?");
        EXPECT_EQ(dialogs[0].secondary, "Aucune donnée ne sera perdue.");
        EXPECT_EQ(dialogs[0].buttons, (std::vector<std::string>{"Reprendre", "Quitter"}));
        EXPECT_TRUE(dialogs[0].transient_for_main_window);
        EXPECT_TRUE(dialogs[0].popup_style);
        EXPECT_EQ(open_dialogs(), 0) << "the dialog is destroyed in every case";
    }
}

// The other tests answer a dialog with a fixed response. This one lets the real dialog run and
// clicks its buttons, to check that each is tied to the response the program acts on.
TEST_F(Window, TheQuitDialogsButtonsGiveTheirResponses) {
    open("clinicien");
    for (const auto& [label, response] : {std::pair{"Reprendre", GTK_RESPONSE_CANCEL}, {"Quitter", GTK_RESPONSE_OK}}) {
        // GTK_RESPONSE_NONE is neither of the two expected answers, so a dialog that never ran
        // cannot pass.
        int answered = GTK_RESPONSE_NONE;
        // Capturing the label as a std::string makes the comparison with the button's label one of
        // text and not of pointers.
        gui::set_dialog_runner([&, label = std::string(label)](GtkDialog* dialog) {
            for (const int response : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_OK}) {
                GtkWidget* button = gtk_dialog_get_widget_for_response(dialog, response);
                EXPECT_TRUE(has_class(button, "velorin_popup"));
                // gtk_dialog_run does not return until the dialog is answered, so the click is
                // queued beforehand as an idle task and happens inside the loop that the dialog
                // runs.
                if (label == gtk_button_get_label(GTK_BUTTON(button)))
                    g_idle_add(
                        [](gpointer clicked) -> gboolean {
                            gtk_button_clicked(GTK_BUTTON(clicked));
                            // The task must run once only: left in place, it would click a button
                            // already destroyed with its dialog.
                            return G_SOURCE_REMOVE;
                        },
                        button);
            }
            answered = gtk_dialog_run(dialog);
            return answered;
        });
        tap_key(GDK_KEY_Escape);
        EXPECT_EQ(answered, response) << label;
    }
}

TEST_F(Window, OtherKeysAreLeftToTheToolkit) {
    // A dialog opened by mistake would be answered and recorded, and then fail the check at the
    // end, instead of waiting for an answer that never comes.
    answer_dialogs([](GtkDialog*) { return GTK_RESPONSE_OK; });
    open("clinicien");
    for (guint key : {GDK_KEY_a, GDK_KEY_Return, GDK_KEY_q})
        EXPECT_FALSE(tap_key(key));
    // The release of an Escape whose press went elsewhere (a list's popup) asks nothing.
    EXPECT_TRUE(key_event(GDK_KEY_RELEASE, GDK_KEY_Escape));
    EXPECT_TRUE(dialogs.empty());
}

// ---- Versions, widget search, English ------------------------------------------------------

TEST(Versions, TheShortVersionDropsWhatStandsBeforeItsV) {
    // The table accepts a small v followed by numbers with a dot, or heads_dev- and what follows
    // it, and drops what stands before. So release-v3.4 gives v3.4 and refs_heads_dev-4f2a9c gives
    // heads_dev-4f2a9c. There is no short version for v1, which has no dot, for V1.0 with its
    // capital, or for heads_main-4f2a9c.
    const struct {
        const char* version;
        const char* simplified; // nullptr: none
    } cases[] = {
        {"v1.0.0", "v1.0.0"},
        {"v1.0", "v1.0"},
        {"refs_tags_v2.13.1-rc_1", "v2.13.1-rc_1"},
        {"release-v3.4", "v3.4"},
        {"heads_dev-4f2a9c", "heads_dev-4f2a9c"},
        {"refs_heads_dev-4f2a9c", "heads_dev-4f2a9c"},
        {"v1", nullptr},
        {"1.0.0", nullptr},
        {"heads_main-4f2a9c", nullptr},
        {"V1.0", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        // The result is an optional. The value_or calls below let a wrong one show up as a text
        // mismatch instead of an exception.
        const auto simplified = gui::simplified_version_of(c.version);
        if (c.simplified == nullptr)
            EXPECT_FALSE(simplified.has_value()) << c.version << " gave " << simplified.value_or("");
        else
            EXPECT_EQ(simplified.value_or("(none)"), c.simplified) << c.version;
    }
}

TEST(Versions, TheVersionFileIsTrimmedAndItsSlashesBecomeUnderscores) {
    const test_helpers::TempDir root;
    fs::create_directories(root / "velorin_core");
    fs::create_directories(root / "velorin_gui");
    const char* saved = std::getenv("VELORIN_ROOT");
    // Copied before setenv is called, since the pointer from getenv may no longer be valid once
    // the environment changes.
    const std::string previous = saved ? saved : "";
    ::setenv("VELORIN_ROOT", root.path().c_str(), 1);
    // Trailing spaces and line ends go, a carriage return included, and each slash becomes an
    // underscore: refs/tags/v2.3.1-rc/1 gives refs_tags_v2.3.1-rc_1, and its short form starts at
    // the v.
    for (const auto& [text, version, simplified] :
         {std::tuple{"refs/tags/v2.3.1-rc/1 \n\n", "refs_tags_v2.3.1-rc_1", "v2.3.1-rc_1"},
          std::tuple{"heads/dev-4f2a9c\r\n", "heads_dev-4f2a9c", "heads_dev-4f2a9c"}}) {
        test_helpers::write_file(root / "VERSION", text);
        EXPECT_EQ(gui::get_version(), version);
        EXPECT_EQ(gui::get_simplified_version(), simplified);
    }
    test_helpers::write_file(root / "VERSION", "1.0.0\n");
    EXPECT_THROW(gui::get_simplified_version(), std::runtime_error) << "no short version: start-up must fail";
    fs::remove(root / "VERSION");
    // Without the file, even the full version cannot be given.
    EXPECT_THROW(gui::get_version(), std::runtime_error);
    ::setenv("VELORIN_ROOT", previous.c_str(), 1);
}

// The tree is a root holding a box with deep inside, then a button, then shallow. Both labels are
// named twin, so the one found tells the order of the search: level by level, shallow would come
// first.
TEST(FindChild, SearchesDepthFirstInChildOrderAndBinsOnlyThroughTheirChild) {
    GtkWidget* root = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // A new widget starts with a floating reference. Sinking it makes the reference this test's
    // own, so root stays valid through gtk_widget_destroy until the unref at the end.
    g_object_ref_sink(root);
    gtk_widget_set_name(root, "root");
    GtkWidget* first = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget* deep = gtk_label_new("deep");
    gtk_widget_set_name(deep, "twin");
    gtk_container_add(GTK_CONTAINER(first), deep);
    GtkWidget* button = gtk_button_new_with_label("in a bin");
    // The button made its label itself, and that label is reached as the single child of a bin.
    gtk_widget_set_name(gtk_bin_get_child(GTK_BIN(button)), "bin_child");
    GtkWidget* shallow = gtk_label_new("shallow");
    gtk_widget_set_name(shallow, "twin");
    gtk_container_add(GTK_CONTAINER(root), first);
    gtk_container_add(GTK_CONTAINER(root), button);
    gtk_container_add(GTK_CONTAINER(root), shallow);

    // The widget the search starts from is compared too, not only what lies below it.
    EXPECT_EQ(gui::find_child(root, "root"), root);
    EXPECT_EQ(gui::find_child(root, "twin"), deep) << "depth first: the first child's subtree comes first";
    EXPECT_EQ(gui::find_child(root, "bin_child"), gtk_bin_get_child(GTK_BIN(button)));
    EXPECT_EQ(gui::find_child(root, "nobody"), nullptr);
    EXPECT_EQ(gui::find_child(nullptr, "root"), nullptr);
    gtk_widget_destroy(root);
    g_object_unref(root);
}

TEST_F(Window, TheEnglishCatalogueTranslatesPagesListsAndDialogsButKeepsTheListIds) {
    answer_dialogs([](GtkDialog*) { return GTK_RESPONSE_OK; });
    open("clinicien", "en");
    EXPECT_EQ(label_text("login_clinicien_title"), "Welcome to Velorin");
    EXPECT_EQ(label_text("cgu_label_clinicien"),
              "Velorin is for health professionals and their patients, version v1.0.0");
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(widget("feminin_cb"))), "Female");

    // The texts of a list are translated but its ids are not: id 1 now reads January, and bac+2 is
    // still selected by the same id. Code that selects or reads rows by id therefore works in
    // either language.
    GtkComboBox* months = GTK_COMBO_BOX(widget("mois_naissance"));
    gtk_combo_box_set_active_id(months, "1");
    // This call returns a new string that the caller frees, unlike the label, id and placeholder
    // texts, which stay with their widgets.
    gchar* month = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(months));
    EXPECT_STREQ(month, "January");
    g_free(month);
    gtk_combo_box_set_active_id(GTK_COMBO_BOX(widget("ncs_combo_text")), "bac+2");
    // Selecting an id that no row has leaves the selection as it was, so reading it back proves
    // that the row exists.
    EXPECT_STREQ(gtk_combo_box_get_active_id(GTK_COMBO_BOX(widget("ncs_combo_text"))), "bac+2");

    // The e-mail field says what it expects.
    EXPECT_STREQ(gtk_entry_get_placeholder_text(GTK_ENTRY(widget("email_entry"))), "firstname.lastname@practice.com");
    gchar* tooltip = gtk_widget_get_tooltip_text(widget("email_entry"));
    // The null test comes first, because building a std::string from a missing tooltip would be
    // undefined.
    EXPECT_TRUE(tooltip != nullptr && std::string(tooltip).starts_with("Required: the clinician's full address"));
    g_free(tooltip);

    // The form is shown with most of its fields still empty, so the click below is refused and
    // opens the dialog whose English text is wanted.
    gui::session().show_page("form_presentiel_1");
    click("form_presentiel_1_next");
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].primary, "Invalid patient data");

    // The quit dialog and the report button read English too, as every text an English
    // operator reads.
    tap_key(GDK_KEY_Escape);
    ASSERT_EQ(dialogs.size(), 2u);
    EXPECT_EQ(dialogs[1].primary, "Do you want to quit Velorin?");
    // A form page is on show and two list choices were made above. On the untouched login page the
    // same dialog says that no data will be lost.
    EXPECT_EQ(dialogs[1].secondary, "The patient details typed into the form have not been saved: they will be lost.");
    EXPECT_EQ(dialogs[1].buttons, (std::vector<std::string>{"Resume", "Quit"}));
    // The label is read after a reset, so that a text set again for the next patient is checked as
    // well.
    gui::reset_patient_data();
    EXPECT_EQ(label_text("demander_compte_rendu_label"), "Request a report");
}

} // namespace

// The 1920x1080 allocation, the Poppins 35 font and the picture heights expected above hold for
// this screen size. At 1079 pixels, small_window_test.cpp expects Poppins 25 and smaller pictures.
int main(int argc, char** argv) { return window_test::run_all(argc, argv, 1920, 1080); }
