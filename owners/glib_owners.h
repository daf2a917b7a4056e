#pragma once
// How GLib's handles are released, for the store and the programs over it (the window, the
// service tool). GObject types are unreferenced; each names the GObject types it holds
// beside the code that holds them (the mail code its GMime parts, the window its widgets).

#include <gio/gio.h>

#include "owners/owner.h"

namespace owner {

// Releases the one reference the owner holds; the object goes with its last reference.
struct Unref : ReleaseWith<g_object_unref> {};

template <> struct Release<GFile> : Unref {};
template <> struct Release<GError> : ReleaseWith<g_error_free> {};
template <> struct Release<GDateTime> : ReleaseWith<g_date_time_unref> {};
template <> struct Release<GMainLoop> : ReleaseWith<g_main_loop_unref> {};
// A list whose elements the owner does not own, such as the children of a container.
template <> struct Release<GList> : ReleaseWith<g_list_free> {};

// A text that GLib allocated for the caller. `char` alone does not say who allocated it, so
// this owner is named rather than chosen by type.
using Text = Owned<char, ReleaseWith<g_free>>;
inline Text adopt_text(char* text) { return Text(text); }

} // namespace owner
