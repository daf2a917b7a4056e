/*
 * Shows the correspondence file as a table that can be searched and sorted. create() reads and
 * checks the rows, copies them into a list store, and lays a filter and then a sorter over it for
 * the tree view. Typing in the entry leads to refilter(), which has GTK ask filter_rows() about
 * the rows again. The viewer object belongs to the scrolled window that create() returns, as data
 * attached under a key, and of() finds it again by that key. The button handler at the end puts a
 * new viewer in place of the earlier one.
 */
#include "velorin_gui/correspondance_viewer.h"

#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "velorin_core/TestRunner.h"
#include "velorin_core/correspondance_csv.h"
#include "velorin_core/file_io.h"
#include "velorin_core/paths.h"
#include "velorin_gui/handler_guard.h"
#include "velorin_gui/interface.h"
#include "velorin_gui/test_actions.h"
#include "velorin_store/translation.h"

using correspondance_csv::Row;

namespace {

constexpr const char* viewer_key = "velorin-correspondance-viewer";

// g_utf8_strdown returns a new string, which its owner frees once the copy is made. It expects
// valid UTF-8, which read_rows() makes sure of for the cells.
std::string lowered(const char* text) { return owner::adopt_text(g_utf8_strdown(text, -1)).get(); }

// Every row of the file, the header first, all with the header's number of fields.
std::vector<Row> read_rows(const std::string& csv_path) {
    const std::string text = file_io::read_all(csv_path, "correspondence file");
    if (!g_utf8_validate(text.c_str(), static_cast<gssize>(text.size()), nullptr))
        throw std::runtime_error("The correspondence file " + csv_path + " is not UTF-8 text");
    std::vector<Row> rows;
    try {
        rows = correspondance_csv::parse(text);
    } catch (const correspondance_csv::ParseError& fault) {
        throw std::runtime_error("The correspondence file " + csv_path + " is damaged: " + fault.what());
    }
    if (rows.empty())
        throw std::runtime_error("The correspondence file " + csv_path + " is empty: it has not even its header row");
    // Equal widths let create() read rows[r][c] for every header column without a check of its
    // own. The number in the message counts the header as row 1, so the first data row, i = 1, is
    // called row 2.
    for (std::size_t i = 1; i < rows.size(); ++i)
        if (rows[i].size() != rows[0].size())
            throw std::runtime_error("The correspondence file " + csv_path + " is damaged: row " +
                                     std::to_string(i + 1) + " has " + std::to_string(rows[i].size()) +
                                     " fields where the header row has " + std::to_string(rows[0].size()));
    return rows;
}

} // namespace

CorrespondanceViewer::CorrespondanceViewer(std::string path) : csv_path(std::move(path)) {}

CorrespondanceViewer::~CorrespondanceViewer() {
    // The screen holds its own reference to the provider, so dropping `style` alone would leave
    // the sheet in force.
    if (style)
        gtk_style_context_remove_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(style.get()));
}

GtkWidget* CorrespondanceViewer::create(const std::string& csv_path) {
    const std::vector<Row> rows = read_rows(csv_path);
    // Holds the viewer until it is handed over at the end, so an exception on the way, such as a
    // style sheet that does not load, deletes it.
    std::unique_ptr<CorrespondanceViewer> viewer(new CorrespondanceViewer(csv_path));

    GError* error = nullptr;
    viewer->style = owner::adopt(gtk_css_provider_new());
    const std::string sheet = (paths::gui_dir() / "correspondances.css").string();
    if (!gtk_css_provider_load_from_path(viewer->style.get(), sheet.c_str(), &error)) {
        const owner::Owned<GError> failure = owner::adopt(error);
        throw std::runtime_error("Cannot load the style sheet " + sheet + ": " + failure->message);
    }
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(viewer->style.get()),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

    const Row& header = rows.front();
    // The number of columns is known only from the header, hence an array of types in place of a
    // fixed argument list. Every column is text, so sorting compares text: "10" comes before "9".
    std::vector<GType> types(header.size(), G_TYPE_STRING);
    viewer->store = owner::adopt(gtk_list_store_newv(static_cast<gint>(types.size()), types.data()));
    for (std::size_t r = 1; r < rows.size(); ++r) {
        GtkTreeIter iter;
        gtk_list_store_append(viewer->store.get(), &iter);
        for (std::size_t c = 0; c < header.size(); ++c)
            gtk_list_store_set(viewer->store.get(), &iter, static_cast<gint>(c), rows[r][c].c_str(), -1);
    }
    viewer->filter = owner::adopt(gtk_tree_model_filter_new(GTK_TREE_MODEL(viewer->store.get()), nullptr));
    gtk_tree_model_filter_set_visible_func(
        GTK_TREE_MODEL_FILTER(viewer->filter.get()),
        [](GtkTreeModel* model, GtkTreeIter* iter, gpointer self) -> gboolean {
            return static_cast<CorrespondanceViewer*>(self)->filter_rows(model, iter);
        },
        viewer.get(), nullptr);
    // The sorter is needed for the clickable headers, since GtkTreeModelFilter cannot be sorted
    // itself; placed on top, it orders just the rows that pass the filter.
    viewer->sorted = owner::adopt(gtk_tree_model_sort_new_with_model(viewer->filter.get()));
    viewer->treeview = gtk_tree_view_new_with_model(viewer->sorted.get());
    gtk_widget_set_name(viewer->treeview, "correspondances_table");
    for (std::size_t c = 0; c < header.size(); ++c) {
        // Cells side by side need room between them to be read as separate fields.
        GtkCellRenderer* cell = gtk_cell_renderer_text_new();
        gtk_cell_renderer_set_padding(cell, 12, 4);
        GtkTreeViewColumn* column =
            gtk_tree_view_column_new_with_attributes(header[c].c_str(), cell, "text", static_cast<gint>(c), nullptr);
        gtk_tree_view_column_set_sort_column_id(column, static_cast<gint>(c));
        gtk_tree_view_append_column(GTK_TREE_VIEW(viewer->treeview), column);
    }

    viewer->search_entry = gtk_entry_new();
    gtk_widget_set_name(viewer->search_entry, "search_entry");
    GtkWidget* search_button = gtk_button_new_with_label("Rechercher");
    // The entry has no caption of its own: a screen reader names it after its button.
    atk_object_set_name(gtk_widget_get_accessible(viewer->search_entry), "Rechercher");
    gtk_widget_set_name(search_button, "search_button");
    viewer->searchbox = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_box_pack_start(GTK_BOX(viewer->searchbox), viewer->search_entry, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(viewer->searchbox), search_button, FALSE, FALSE, 0);
    const auto text_changed = +[](GtkWidget*, gpointer self) {
        gui::guarded("search_text_changed", [&] { static_cast<CorrespondanceViewer*>(self)->search_text_changed(); });
    };
    g_signal_connect(viewer->search_entry, "changed", G_CALLBACK(text_changed), viewer.get());
    g_signal_connect(viewer->search_entry, "activate", G_CALLBACK(text_changed), viewer.get());
    g_signal_connect(search_button, "clicked", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                         gui::guarded("refilter", [&] { static_cast<CorrespondanceViewer*>(self)->refilter(); });
                     }),
                     viewer.get());

    // Said in words, so that an empty table is not taken for an empty file.
    viewer->no_match = gtk_label_new(nullptr);
    gtk_widget_set_name(viewer->no_match, "search_no_match");
    // voir_correspondances() calls gtk_widget_show_all on the container, which would otherwise
    // bring up this label before a search has failed.
    gtk_widget_set_no_show_all(viewer->no_match, TRUE);

    GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(content), viewer->searchbox, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(content), viewer->no_match, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(content), viewer->treeview, TRUE, TRUE, 0);
    viewer->scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_widget_set_name(viewer->scrolled, "correspondance_viewer");
    gtk_widget_set_vexpand(viewer->scrolled, TRUE);
    // It grows with its content and scrolls only when the page is too small.
    gtk_scrolled_window_set_propagate_natural_width(GTK_SCROLLED_WINDOW(viewer->scrolled), TRUE);
    gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(viewer->scrolled), TRUE);
    gtk_container_add(GTK_CONTAINER(viewer->scrolled), content);

    // Copied first, because release() empties `viewer` and the widget is still needed for the
    // return. From then on the scrolled window's data owns the viewer, and the destroy function
    // deletes it when the window is finalized.
    GtkWidget* scrolled = viewer->scrolled;
    g_object_set_data_full(G_OBJECT(scrolled), viewer_key, viewer.release(),
                           [](gpointer self) { delete static_cast<CorrespondanceViewer*>(self); });
    return scrolled;
}

CorrespondanceViewer& CorrespondanceViewer::of(GtkWidget* widget) {
    auto* viewer = static_cast<CorrespondanceViewer*>(g_object_get_data(G_OBJECT(widget), viewer_key));
    // Null for a widget that create() did not return, a child of the viewer included: the data
    // sits on the scrolled window alone.
    if (!viewer)
        throw std::runtime_error("This widget is no correspondence viewer");
    return *viewer;
}

void CorrespondanceViewer::search_text_changed() {
    searched_text = gtk_entry_get_text(GTK_ENTRY(search_entry));
    refilter();
}

void CorrespondanceViewer::refilter() {
    searched_text = gtk_entry_get_text(GTK_ENTRY(search_entry));
    // Has to be set before gtk_tree_model_filter_refilter, which calls filter_rows(), and that
    // reads this field. Both sides are lowered: a search for "ABC" becomes "abc" and is found in a
    // cell "xAbc1", lowered to "xabc1".
    lowered_search = lowered(searched_text.c_str());
    gtk_tree_model_filter_refilter(GTK_TREE_MODEL_FILTER(filter.get()));
    // A null parent counts the top-level rows, here those that passed the filter. An empty search
    // never gives the message, so a file with just its header row shows an empty table without it.
    const bool nothing_found = !lowered_search.empty() && gtk_tree_model_iter_n_children(filter.get(), nullptr) == 0;
    gtk_label_set_text(
        GTK_LABEL(no_match),
        nothing_found ? (translation::tr("Aucune ligne ne contient ce texte :") + " " + searched_text).c_str() : "");
    gtk_widget_set_visible(no_match, nothing_found);
}

// Each cell is searched by itself: a text across two cells is found in neither.
bool CorrespondanceViewer::filter_rows(GtkTreeModel* model, GtkTreeIter* iter) const {
    if (lowered_search.empty())
        return true;
    // `model` is the store beneath the filter, so rows that are hidden at the moment are asked
    // about too.
    const gint columns = gtk_tree_model_get_n_columns(model);
    for (gint c = 0; c < columns; ++c) {
        gchar* text = nullptr;
        gtk_tree_model_get(model, iter, c, &text, -1);
        const owner::Text cell = owner::adopt_text(text);
        if (cell && lowered(cell.get()).find(lowered_search) != std::string::npos)
            return true;
    }
    return false;
}

namespace gui {

namespace {

// A file that cannot be shown is said so; the page stays, and the file is left as it is.
void voir_correspondances(GtkButton*, gpointer) {
    guarded("voir_correspondances", [] {
        GtkWidget* container = widget_named("correspondances_viewer");
        GtkWidget* viewer = nullptr;
        try {
            // Made before the earlier viewer is destroyed, so a file that fails to load leaves the
            // table of the last visit in place.
            viewer = CorrespondanceViewer::create(session().runner().csv_path());
        } catch (const std::exception& failure) {
            report_failure(
                failure, "Cannot show the correspondence file", translation::tr("Correspondances illisibles"),
                translation::tr("Le fichier de correspondance n'a pas pu être lu ; il n'a pas été modifié."));
            return;
        }
        // One viewer at a time: the one of an earlier visit goes.
        gtk_container_foreach(
            GTK_CONTAINER(container), [](GtkWidget* child, gpointer) { gtk_widget_destroy(child); }, nullptr);
        gtk_container_add(GTK_CONTAINER(container), viewer);
        gtk_widget_show_all(container);
        session().go("voir_correspondances");
    });
}

} // namespace

void register_viewer_handlers(HandlerMap& map) { map["voir_correspondances"] = G_CALLBACK(voir_correspondances); }

} // namespace gui
