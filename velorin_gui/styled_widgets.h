#pragma once
// Widgets that code adds to a page, in the look the UI definition gives its own: a style class
// of style.css, and a name that style rules and tests find them by.

#include <string>

#include <gtk/gtk.h>

namespace gui {

inline GtkWidget* styled(GtkWidget* widget, const char* style_class, const char* name = nullptr) {
    gtk_style_context_add_class(gtk_widget_get_style_context(widget), style_class);
    if (name != nullptr)
        gtk_widget_set_name(widget, name);
    return widget;
}

// Centred and wrapped as the pages' texts are, so a long text or a translation keeps to the
// page's width.
inline GtkWidget* page_label(const std::string& text, const char* style_class, const char* name = nullptr) {
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
    return styled(label, style_class, name);
}

} // namespace gui
