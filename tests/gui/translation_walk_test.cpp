// The builder's translation walk over a small UI definition, with a catalogue compiled from
// the fixture's own texts: what it sets again, what it warns about and what it leaves alone.

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "tests/support/test_helpers.h"
#include "velorin_gui/TranslatingGtkBuilder.h"
#include "velorin_gui/interface.h"
#include "velorin_store/translation.h"

namespace fs = std::filesystem;

namespace {

// Builds a TranslatingGtkBuilder over small UI definitions and reads the widgets back to see which
// texts were replaced. SetUp lays out a root folder with a catalogue for the language xx, and its
// order counts: the catalogue is compiled, VELORIN_ROOT is pointed at the folder, then the
// language is switched. Warnings are caught in a string stream through the default logger. Two
// tests write definitions of their own and expect the constructor to throw a message that names
// the fault.
const fs::path FIXTURES = GUI_FIXTURES;

// The environment variable, the language and the default logger belong to the whole process, so
// TearDown has to set each of them again for the tests that follow.
class TranslationWalk : public ::testing::Test {
protected:
    void SetUp() override {
        // The layout gettext looks for: language, then category, then a .mo file named after the
        // text domain.
        const fs::path messages = root / "velorin_gui" / "locale" / "xx" / "LC_MESSAGES";
        fs::create_directories(messages);
        fs::create_directories(root / "velorin_core");
        const auto compiled = test_helpers::run_process(
            {MSGFMT, "-o", (messages / "velorin-glade.mo").string(), (FIXTURES / "walk.po").string()});
        // A fatal failure in SetUp keeps the test body from running, so a catalogue that does not
        // compile is reported with msgfmt's own error and not as missing translations.
        ASSERT_EQ(compiled.exit_code, 0) << compiled.err;
        // getenv gives null for a variable that is not set, and a std::string cannot be built from
        // null.
        const char* saved = std::getenv("VELORIN_ROOT");
        previous_root = saved ? saved : "";
        ::setenv("VELORIN_ROOT", root.path().c_str(), 1);
        translation::change_lang("xx");
        spdlog::set_default_logger(
            std::make_shared<spdlog::logger>("walk", std::make_shared<spdlog::sinks::ostream_sink_mt>(logged)));
    }
    void TearDown() override {
        // The sink writes to `logged` by reference and the default logger outlives the fixture, so
        // it is replaced before the stream is destroyed.
        spdlog::set_default_logger(
            std::make_shared<spdlog::logger>("walk", std::make_shared<spdlog::sinks::stderr_sink_mt>()));
        ::setenv("VELORIN_ROOT", previous_root.c_str(), 1);
        translation::change_lang("fr");
    }

    test_helpers::TempDir root;
    std::string previous_root;
    std::ostringstream logged;
};

// Reads a text cell of a top-level row, counted from 0. A missing row or an unset cell gives a
// marker text, so that a comparison fails with something readable. The model hands out a copy of
// the text, which is freed here.
std::string cell(GtkTreeModel* model, int row, int column) {
    GtkTreeIter iter;
    if (!gtk_tree_model_iter_nth_child(model, &iter, nullptr, row))
        return "(no row)";
    gchar* text = nullptr;
    gtk_tree_model_get(model, &iter, column, &text, -1);
    std::string value = text ? text : "(null)";
    g_free(text);
    return value;
}

TEST_F(TranslationWalk, SetsTextsAgainThroughSettersAndLeavesTheRestAsLoaded) {
    const TranslatingGtkBuilder builder(FIXTURES / "walk.glade", translation::APP_NAME);
    EXPECT_EQ(builder.glade_file(), FIXTURES / "walk.glade");
    GtkWidget* window = GTK_WIDGET(builder.get_object("walk_window"));

    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window)), "Window");
    EXPECT_STREQ(gtk_label_get_label(GTK_LABEL(builder.get_object("with_id"))), "Hello");
    EXPECT_STREQ(gtk_entry_get_placeholder_text(GTK_ENTRY(builder.get_object("entry"))), "Hello");

    // No setter is named after a property spelled with hyphens: a warning, and the text as loaded.
    GtkWidget* with_id = GTK_WIDGET(builder.get_object("with_id"));
    // Unlike the label and entry getters used here, this one returns a new string that the caller
    // frees.
    gchar* tooltip = gtk_widget_get_tooltip_text(with_id);
    EXPECT_STREQ(tooltip, "Aide");
    g_free(tooltip);
    // The warning carries the text that could not be set, Help from the catalogue, while the
    // widget still shows Aide: the lookup worked and only the setting failed.
    EXPECT_NE(logged.str().find("could not translate: Help"), std::string::npos) << logged.str();
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(builder.get_object("entry"))), "Pas traduit")
        << "not marked translatable";

    // Without a builder id the walk cannot reach the object: the builder's own lookup, in the
    // system's catalogues, gave it its text.
    EXPECT_STREQ(gtk_label_get_label(GTK_LABEL(gui::find_child(window, "without_id"))), "Bonjour");

    // Items: every cell equal to the item's text, ids included.
    GtkTreeModel* choices = gtk_combo_box_get_model(GTK_COMBO_BOX(builder.get_object("choices")));
    const int text_column = 0;
    // Row 0 keeps its id, oui, while the id of row 1 reads No like its text, because a cell equal
    // to the item's text is set along with it.
    const int id_column = 1;
    EXPECT_EQ(cell(choices, 0, text_column), "Yes");
    EXPECT_EQ(cell(choices, 0, id_column), "oui");
    EXPECT_EQ(cell(choices, 1, text_column), "No");
    EXPECT_EQ(cell(choices, 1, id_column), "No");
    EXPECT_EQ(cell(choices, 2, text_column), "Peut-être") << "not marked translatable";

    EXPECT_EQ(cell(GTK_TREE_MODEL(builder.get_object("store")), 0, 0), "Bonjour") << "list store cells stay";
    gchar* page_title = nullptr;
    // The title belongs to the place of the box in the stack, not to the box, so it is asked of
    // the container with the child as argument.
    gtk_container_child_get(GTK_CONTAINER(builder.get_object("walk_stack")), GTK_WIDGET(builder.get_object("walk_box")),
                            "title", &page_title, nullptr);
    EXPECT_STREQ(page_title, "Bonjour") << "packing properties stay";
    g_free(page_title);
    // GTK keeps its own reference to a top-level window, so the end of the builder alone would not
    // remove it.
    gtk_widget_destroy(window);
}

// A label without an id merely keeps its text, as the test above shows, but a translatable item in
// a list without an id makes the constructor throw. Here only the window has an id.
TEST_F(TranslationWalk, AListWithTranslatableItemsNeedsABuilderId) {
    const fs::path file = root / "anonymous_list.glade";
    test_helpers::write_file(file, R"(<interface><object class="GtkWindow" id="w"><child>
        <object class="GtkComboBoxText"><items><item translatable="yes">Oui</item></items></object>
        </child></object></interface>)");
    try {
        const TranslatingGtkBuilder builder(file, translation::APP_NAME);
        ADD_FAILURE() << "an item of a list without a builder id was accepted";
    } catch (const std::runtime_error& failure) {
        EXPECT_NE(std::string(failure.what()).find("\"Oui\" in a list without a builder id"), std::string::npos)
            << failure.what();
    }
}

// One file is cut off inside a tag and the other is never written: a parsing fault and a reading
// fault both have to arrive as a std::runtime_error holding the path.
TEST_F(TranslationWalk, AUIDefinitionThatCannotBeLoadedNamesItsFile) {
    const fs::path broken = root / "broken.glade";
    test_helpers::write_file(broken, "<interface><object class=\"GtkWindow\"");
    for (const fs::path& file : {broken, root / "missing.glade"}) {
        try {
            const TranslatingGtkBuilder builder(file, translation::APP_NAME);
            ADD_FAILURE() << file;
        } catch (const std::runtime_error& failure) {
            EXPECT_NE(std::string(failure.what()).find(file.string()), std::string::npos) << failure.what();
        }
    }
}

} // namespace
