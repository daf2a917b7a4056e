#pragma once
// How cairo's handles are released, for every program that draws with cairo (the engine,
// the contact sheet, the service's report); each links cairo itself.

#include <cairo.h>

#include "owners/owner.h"

template <> struct owner::Release<cairo_t> : owner::ReleaseWith<cairo_destroy> {};
template <> struct owner::Release<cairo_surface_t> : owner::ReleaseWith<cairo_surface_destroy> {};
