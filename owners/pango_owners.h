#pragma once
// How Pango's handles are released, for the programs that lay out text themselves (the
// window, the service's report); each links Pango itself.

#include <pango/pango.h>

#include "owners/glib_owners.h"

template <> struct owner::Release<PangoLayout> : owner::Unref {};
template <> struct owner::Release<PangoFontDescription> : owner::ReleaseWith<pango_font_description_free> {};
