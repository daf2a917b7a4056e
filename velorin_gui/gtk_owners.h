#pragma once
// How the window's GTK and GDK objects are released: each reference the window holds is
// released exactly once, on every way out.

#include <gtk/gtk.h>

#include "owners/glib_owners.h"

template <> struct owner::Release<GtkBuilder> : owner::Unref {};
template <> struct owner::Release<GtkCssProvider> : owner::Unref {};
template <> struct owner::Release<GtkListStore> : owner::Unref {};
template <> struct owner::Release<GtkTreeModel> : owner::Unref {};
// A widget held by reference; a top-level one is a Toplevel below.
template <> struct owner::Release<GtkWidget> : owner::Unref {};
template <> struct owner::Release<GdkWindow> : owner::Unref {};
template <> struct owner::Release<GdkCursor> : owner::Unref {};
template <> struct owner::Release<GdkPixbuf> : owner::Unref {};

namespace owner {

// A top-level widget (a dialog, a window) that the program created and destroys itself:
// GTK keeps top-levels alive until they are destroyed, whoever holds a reference.
using Toplevel = Owned<GtkWidget, ReleaseWith<gtk_widget_destroy>>;

} // namespace owner
