// The correspondence viewer over files that the runner wrote or that went wrong: columns,
// search, sorting, and the faults it names instead of showing a wrong table.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "tests/support/test_helpers.h"
#include "velorin_core/correspondance_csv.h"
#include "velorin_gui/correspondance_viewer.h"
#include "velorin_gui/interface.h"

using correspondance_csv::Row;

namespace {

// Writes a correspondence file into a temporary folder, builds a CorrespondanceViewer over it and
// compares the table with the rows written. Rows become file text through correspondance_csv::row,
// and open_file puts the viewer into a window that TearDown destroys. The tests then work the
// search entry and the column titles as a user would, and read the result from the viewer's sorted
// model, which reflects both the search and the sort. Damaged files are written as raw bytes
// instead, and there the creation itself has to throw.
const Row header{"code", "nom", "prenom", "date de naissance", "date de passation ou inscription", "mode", "version"};

// The viewer in a window of its own, destroyed with it.
class Viewer : public ::testing::Test {
protected:
    void TearDown() override {
        // Still null in the test of refused files, which creates viewers without opening a window.
        if (window)
            gtk_widget_destroy(window);
    }

    CorrespondanceViewer& open(const std::vector<Row>& rows) {
        std::string text;
        for (const Row& row : rows)
            text += correspondance_csv::row(row);
        test_helpers::write_file(path(), text);
        return open_file();
    }

    // Meant for one call per test: a second would overwrite `window`, and TearDown would destroy
    // only the newer one. The reference returned is good only as long as that window.
    CorrespondanceViewer& open_file() {
        GtkWidget* viewer = CorrespondanceViewer::create(path().string());
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_container_add(GTK_CONTAINER(window), viewer);
        gtk_widget_show_all(window);
        return CorrespondanceViewer::of(viewer);
    }

    std::filesystem::path path() const { return dir / "correspondance.velorin_correspondance"; }

    // The shown rows' cells in column `column`, in the order shown.
    static std::vector<std::string> shown(const CorrespondanceViewer& viewer, int column = 0) {
        std::vector<std::string> cells;
        GtkTreeIter iter;
        // An empty model has no first row, so the loop does not start and the result is an empty
        // vector.
        for (gboolean more = gtk_tree_model_get_iter_first(viewer.sorted.get(), &iter); more;
             more = gtk_tree_model_iter_next(viewer.sorted.get(), &iter)) {
            gchar* cell = nullptr;
            gtk_tree_model_get(viewer.sorted.get(), &iter, column, &cell, -1);
            // The cell must not be null, since a std::string is built from it; the copy that the
            // model handed out is then freed.
            cells.emplace_back(cell);
            g_free(cell);
        }
        return cells;
    }

    static std::vector<std::string> titles(const CorrespondanceViewer& viewer) {
        std::vector<std::string> found;
        // The declaration is also the loop's condition: past the last column GTK returns null,
        // which ends the loop.
        for (int i = 0; GtkTreeViewColumn* column = gtk_tree_view_get_column(GTK_TREE_VIEW(viewer.treeview), i); ++i)
            found.emplace_back(gtk_tree_view_column_get_title(column));
        return found;
    }

    test_helpers::TempDir dir;
    GtkWidget* window = nullptr;
};

// The first patient carries the file's own separator ; and its quoting sign | inside fields. Two
// patients share the name DUPONT, and the birth dates sort differently as text than as dates.
const std::vector<Row> patients{
    header,
    {"A00001", "DUPONT;MARTIN", "Jean|Paul", "10/1990", "2024-05-02-1430", "presentiel", "expert-v1"},
    {"A00002", "FRANÇOIS", "Hélène", "9/1985", "2024-05-03-0900", "distanciel", "expert-v1"},
    {"A00003", "DUPONT", "Jean", "12/2001", "2024-05-04-1000", "presentiel", "expert-v1"},
};

TEST_F(Viewer, ShowsEachFieldWholeUnderItsColumn) {
    CorrespondanceViewer& viewer = open(patients);
    EXPECT_EQ(titles(viewer), header);
    EXPECT_EQ(shown(viewer), (std::vector<std::string>{"A00001", "A00002", "A00003"}));
    // Taken as a separator, the ; in DUPONT;MARTIN would cut the name in two and push the first
    // name out of its column.
    EXPECT_EQ(shown(viewer, 1), (std::vector<std::string>{"DUPONT;MARTIN", "FRANÇOIS", "DUPONT"}));
    EXPECT_EQ(shown(viewer, 2), (std::vector<std::string>{"Jean|Paul", "Hélène", "Jean"}));
}

TEST_F(Viewer, KeepsTheRowsHoldingTheSearchInOneCell) {
    CorrespondanceViewer& viewer = open(patients);
    GtkEntry* entry = GTK_ENTRY(viewer.search_entry);
    // Case is ignored, for accented letters too: HÉLÈNE finds Hélène. The text may stand anywhere
    // in a cell but has to fit in one: dupont;jean would match the line of A00003 in the file,
    // where the two fields are neighbours, yet finds nothing.
    const struct {
        std::string search;
        std::vector<std::string> codes;
    } cases[]{
        {"dupont", {"A00001", "A00003"}},
        {"HÉLÈNE", {"A00002"}},
        {"françois", {"A00002"}},
        {"helene", {}}, // accents count
        {"martin", {"A00001"}},
        {";mar", {"A00001"}},
        {"n|p", {"A00001"}},
        {"dupont;jean", {}}, // across the nom and prenom cells of A00003
        {"2024-05-03", {"A00002"}},
        {"", {"A00001", "A00002", "A00003"}},
    };
    // One viewer goes through all the searches, so each has to start from the full table and not
    // from what the last one left: helene shows no row, and martin right after it shows A00001.
    for (const auto& c : cases) {
        gtk_entry_set_text(entry, c.search.c_str()); // searched as it is typed
        EXPECT_EQ(viewer.searched_text, c.search);
        EXPECT_EQ(shown(viewer), c.codes) << c.search;
        // A search that finds nothing says so; an empty table is not taken for an empty file.
        const bool none = c.codes.empty();
        EXPECT_EQ(gtk_widget_get_visible(viewer.no_match), none) << c.search;
        EXPECT_EQ(gtk_label_get_text(GTK_LABEL(viewer.no_match)),
                  none ? "Aucune ligne ne contient ce texte : " + c.search : "")
            << c.search;
    }

    // The button and Enter apply the entry's text again.
    GtkButton* search = GTK_BUTTON(gui::find_child(viewer.scrolled, "search_button"));
    EXPECT_STREQ(gtk_button_get_label(search), "Rechercher");
    // The name a screen reader announces; the entry has no caption of its own to read out.
    EXPECT_STREQ(atk_object_get_name(gtk_widget_get_accessible(viewer.search_entry)), "Rechercher");
    gtk_entry_set_text(entry, "jean");
    gtk_button_clicked(search);
    EXPECT_EQ(shown(viewer), (std::vector<std::string>{"A00001", "A00003"}));
    g_signal_emit_by_name(entry, "activate");
    EXPECT_EQ(shown(viewer), (std::vector<std::string>{"A00001", "A00003"}));
}

TEST_F(Viewer, AColumnTitleSortsTheShownRowsAsTextBothWays) {
    CorrespondanceViewer& viewer = open(patients);
    GtkTreeViewColumn* birth = gtk_tree_view_get_column(GTK_TREE_VIEW(viewer.treeview), 3);
    gtk_tree_view_column_clicked(birth);
    // Compared as text, 10/1990 comes before 12/2001 and both before 9/1985, because 1 sorts
    // before 9, although 9/1985 is the earliest date. The second click turns the order round.
    EXPECT_EQ(shown(viewer, 3), (std::vector<std::string>{"10/1990", "12/2001", "9/1985"}));
    gtk_tree_view_column_clicked(birth);
    EXPECT_EQ(shown(viewer, 3), (std::vector<std::string>{"9/1985", "12/2001", "10/1990"}));

    gtk_entry_set_text(GTK_ENTRY(viewer.search_entry), "dupont");
    // The sort outlasts a new search: 9/1985 drops out, and the two DUPONT rows stay in the
    // descending order of the second click.
    EXPECT_EQ(shown(viewer, 3), (std::vector<std::string>{"12/2001", "10/1990"}));
}

// A header without patients is a valid file, unlike one with no row at all, which is refused in
// the next test.
TEST_F(Viewer, AFileWithOnlyItsHeaderShowsTheColumnsAndNoRow) {
    CorrespondanceViewer& viewer = open({header});
    EXPECT_EQ(titles(viewer), header);
    EXPECT_TRUE(shown(viewer).empty());
}

TEST_F(Viewer, AFileItCannotShowIsRefusedWithItsFault) {
    // Blank lines alone count as an empty file. The byte E9 is é in Latin-1, but in UTF-8 it opens
    // a longer sequence that the t after it cannot continue. Rows are numbered with the header as
    // row 1, so the first patient is row 2; A1;DUPONT;Jean has 3 fields against the 2 of code;nom.
    const struct {
        std::string bytes; // "<none>": no file at all
        std::string fault;
    } cases[]{
        {"<none>", "Cannot read the correspondence file"},
        {"", "is empty"},
        {"\r\n\r\n", "is empty"},
        {"code;nom\r\nA1;\xE9t\xE9\r\n", "is not UTF-8 text"},
        {"code;nom\r\nA1;|DUPONT\r\n", "is damaged: row 2: a field opened with \"|\" is never closed"},
        {"code;nom\r\nA1;DUPONT;Jean\r\n", "is damaged: row 2 has 3 fields where the header row has 2"},
    };
    for (const auto& c : cases) {
        // Clears the file of the case before; removing a file that does not exist is not an error.
        std::filesystem::remove(path());
        if (c.bytes != "<none>")
            test_helpers::write_file(path(), c.bytes);
        try {
            CorrespondanceViewer::create(path().string());
            ADD_FAILURE() << "a viewer was built over " << c.bytes;
        } catch (const std::runtime_error& failure) {
            const std::string message = failure.what();
            // Whatever the fault, the message has to name the file as well.
            EXPECT_NE(message.find(path().string()), std::string::npos) << message;
            EXPECT_NE(message.find(c.fault), std::string::npos) << message;
        }
    }
}

} // namespace
