#pragma once
// How librsvg's handles are released, for the programs that draw SVG files (the engine and
// the contact sheet); each links librsvg itself.

#include <librsvg/rsvg.h>

#include "owners/owner.h"

template <> struct owner::Release<RsvgHandle> : owner::ReleaseWith<g_object_unref> {};
