#pragma once
// Move-only owners for GLib and GTK objects: each reference the program holds is released
// exactly once, on every way out.

#include <memory>

#include <gtk/gtk.h>

namespace gtk_owners {

struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
};

// Holds one reference: a new object, or one handed over with its reference ("transfer full").
template <typename T> using Owned = std::unique_ptr<T, Unref>;

template <typename T> Owned<T> adopt(T* object) { return Owned<T>(object); }

struct Destroy {
    void operator()(GtkWidget* widget) const { gtk_widget_destroy(widget); }
};

// A top-level widget (a dialog, a window) that the program created and destroys itself:
// GTK keeps top-levels alive until they are destroyed, whoever holds a reference.
using Toplevel = std::unique_ptr<GtkWidget, Destroy>;

} // namespace gtk_owners
