// The first-run window: what it explains, a file that fails to install and says why, a file
// that installs, and closing the window.

#include <string>

#include "tests/gui/WindowTest.h"
#include "tests/support/test_helpers.h"
#include "velorin_gui/Popup.h"
#include "velorin_gui/first_run.h"
#include "velorin_gui/interface.h"
#include "velorin_store/config.h"
#include "velorin_store/translation.h"

namespace fs = std::filesystem;
using namespace window_test;

namespace {

// Searches the open toplevel windows and stops at the first match. Null means that no window holds
// the widget, which is how a test sees that the first-run window is gone. GTK hands over the list
// but not the windows in it, so only the list is freed.
GtkWidget* first_run_widget(const char* name) {
    GtkWidget* found = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* window = toplevels; window != nullptr && found == nullptr; window = window->next)
        found = gui::find_child(GTK_WIDGET(window->data), name);
    g_list_free(toplevels);
    return found;
}

class FirstRun : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // The texts compared below are French, so the language is set before each test.
        translation::change_lang("fr");
    }

    // The file chooser answers with `file`, as a person choosing it would.
    void choose_in_file_chooser(const fs::path& file) {
        // The lambda runs only when a dialog opens, after this method has returned, so it keeps
        // its own copy of `file`. A later call puts another answer in its place.
        gui::set_dialog_runner([this, file](GtkDialog* dialog) {
            chooser_title = gtk_window_get_title(GTK_WINDOW(dialog));
            GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
            gtk_file_chooser_set_filename(chooser, file.c_str());
            // The chooser takes up a file name only while the main loop turns, as it loads the
            // folder. Accepting before it reports the same path could hand over no file at all.
            const bool selected = spin_until([&] {
                gchar* chosen = gtk_file_chooser_get_filename(chooser);
                const bool same = chosen != nullptr && file == chosen;
                g_free(chosen);
                return same;
            });
            // An ASSERT would not compile here, since it returns nothing and the lambda must
            // return a response.
            EXPECT_TRUE(selected) << file;
            return GTK_RESPONSE_ACCEPT;
        });
    }

    std::string chooser_title;
};

TEST_F(FirstRun, ExplainsWhatAConfigurationIsAndHowToGetOne) {
    const std::string words = first_run::explanation();
    for (const char* part :
         {"fichier de configuration", "velorin-setup", "e-mail d'invitation", ".velorin_config", "velorin FICHIER"})
        EXPECT_NE(words.find(part), std::string::npos) << part;
}

TEST_F(FirstRun, AFileThatFailsSaysWhyInTheWindowAndAGoodOneIsInstalled) {
    const fs::path broken = dir / "broken.velorin_config";
    // Well-formed JSON without `limites_age`, so the refusal comes from the content and its reason
    // can be checked for that key.
    test_helpers::write_file(broken, R"({"clinicien": "dr.house@clinique.fr", "type": "Clinicien"})");
    const fs::path good = dir / "good.velorin_config";
    test_helpers::write_file(good, configuration("clinicien").dump());

    // run_window() returns only once the window is closed, so the script that acts in it is set up
    // beforehand.
    NextTurn script([&] {
        GtkWidget* failure = first_run_widget("first_run_failure");
        EXPECT_FALSE(gtk_widget_get_visible(failure));
        choose_in_file_chooser(broken);
        gtk_button_clicked(GTK_BUTTON(first_run_widget("first_run_open")));
        EXPECT_EQ(chooser_title, "Ouvrir un fichier de configuration");
        EXPECT_TRUE(gtk_widget_get_visible(failure));
        const std::string shown = gtk_label_get_text(GTK_LABEL(failure));
        EXPECT_NE(shown.find("Ce fichier n'a pas pu être installé :"), std::string::npos) << shown;
        EXPECT_NE(shown.find("limites_age"), std::string::npos) << "the reason names what is wrong: " << shown;
        // The refused file must leave nothing stored, and the window stays open for the second
        // choice.
        EXPECT_THROW(VLGuiConfig::get_config(), VLGuiConfig::NoConfigError);

        choose_in_file_chooser(good);
        gtk_button_clicked(GTK_BUTTON(first_run_widget("first_run_open")));
    });
    EXPECT_TRUE(first_run::run_window());
    EXPECT_EQ(VLGuiConfig::get_config(), configuration("clinicien"));
    EXPECT_EQ(first_run_widget("first_run_open"), nullptr) << "the window is gone";
}

// A stored configuration in a language Velorin has no catalogue for could not open the
// window: the first-run window says so first, and the configuration installed from it
// replaces the stored one.
TEST_F(FirstRun, AStoredConfigurationInALanguageWithoutCatalogueAsksForAnother) {
    const struct {
        const char* lang;
        // A locale such as fr_FR.UTF-8 counts as French: its region and encoding do not make it a
        // language without catalogue.
        bool without_catalogue;
    } languages[] = {{"de", true}, {"en", false}, {"fr_FR.UTF-8", false}};
    for (const auto& [lang, without_catalogue] : languages) {
        VLGuiConfig::set_config(configuration("clinicien", lang));
        EXPECT_EQ(first_run::language_without_catalogue().has_value(), without_catalogue) << lang;
    }

    // The loop left fr_FR.UTF-8 stored, so the German configuration is put back before the window
    // opens.
    VLGuiConfig::set_config(configuration("clinicien", "de"));
    ASSERT_EQ(first_run::language_without_catalogue(), "de");
    const fs::path good = dir / "good.velorin_config";
    test_helpers::write_file(good, configuration("clinicien").dump());
    NextTurn script([&] {
        GtkWidget* notice = first_run_widget("first_run_notice");
        ASSERT_NE(notice, nullptr);
        EXPECT_TRUE(gtk_widget_get_visible(notice));
        EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(notice))),
                  "La configuration installée demande la langue « de », dans laquelle Velorin ne peut pas s'afficher. "
                  "Installez une autre configuration, faite pour l'une des langues de Velorin : en, fr.");
        choose_in_file_chooser(good);
        gtk_button_clicked(GTK_BUTTON(first_run_widget("first_run_open")));
    });
    EXPECT_TRUE(first_run::run_window(first_run::language_notice("de")));
    EXPECT_EQ(VLGuiConfig::get_config(), configuration("clinicien"));
    // The configuration just installed has taken the place of the German one, so there is nothing
    // left to announce.
    EXPECT_EQ(first_run::language_without_catalogue(), std::nullopt);
}

TEST_F(FirstRun, ClosingTheWindowInstallsNothing) {
    for (const char* way : {"Quitter", "window manager"}) {
        // Copied into a std::string so that == below compares the characters and not two pointers.
        NextTurn close([way = std::string(way)] {
            if (way == "Quitter") {
                gtk_button_clicked(GTK_BUTTON(first_run_widget("first_run_quit")));
                return;
            }
            GtkWidget* window = gtk_widget_get_toplevel(first_run_widget("first_run_quit"));
            // Closing from the title bar reaches GTK as a delete event, built here by hand and
            // passed through GTK's own dispatch.
            GdkEvent* event = gdk_event_new(GDK_DELETE);
            // gdk_event_free() drops the event's reference to its window, so the event needs one
            // of its own; without it the window would lose a reference that GTK still counts on.
            event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
            gtk_main_do_event(event);
            gdk_event_free(event);
        });
        EXPECT_FALSE(first_run::run_window()) << way;
        // Checked after each way of closing, as the second pass starts from the state the first
        // one left.
        EXPECT_THROW(VLGuiConfig::get_config(), VLGuiConfig::NoConfigError) << way;
    }
}

} // namespace
