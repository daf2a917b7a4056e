#pragma once
// The correspondence file shown as a table: one column per field of its header row,
// sortable by any column, with a search row that keeps only the rows holding the searched
// text in one of their cells.

#include <string>

#include <gtk/gtk.h>

#include "velorin_gui/gtk_owners.h"

class CorrespondanceViewer {
public:
    // Reads the file and builds the viewer; returns its scrolled window (floating, for a
    // container to take), which owns the viewer. Throws std::runtime_error naming the file
    // and the fault when it cannot be read, is not UTF-8 text, is empty, is not in the
    // correspondence dialect or has a row whose number of fields differs from the header's.
    static GtkWidget* create(const std::string& csv_path);
    // The viewer that `widget` (a scrolled window made by create) owns.
    static CorrespondanceViewer& of(GtkWidget* widget);

    CorrespondanceViewer(const CorrespondanceViewer&) = delete;
    CorrespondanceViewer& operator=(const CorrespondanceViewer&) = delete;
    ~CorrespondanceViewer();

    // The search entry's text becomes the searched text, and every row is filtered again.
    void search_text_changed();
    void refilter();
    // Whether the row at `iter` holds the searched text in one of its cells, case aside.
    bool filter_rows(GtkTreeModel* model, GtkTreeIter* iter) const;

    std::string csv_path;
    GtkWidget* scrolled = nullptr; // owns this viewer
    owner::Owned<GtkListStore> store;
    owner::Owned<GtkTreeModel> filter;
    owner::Owned<GtkTreeModel> sorted;
    GtkWidget* treeview = nullptr;
    GtkWidget* searchbox = nullptr;
    GtkWidget* search_entry = nullptr;
    GtkWidget* no_match = nullptr; // says that the search found nothing
    std::string searched_text;

private:
    explicit CorrespondanceViewer(std::string csv_path);

    owner::Owned<GtkCssProvider> style;
    std::string lowered_search; // searched_text in lower case
};
