#pragma once
// One owner for every C handle: a std::unique_ptr whose deleter is the release function of
// the handle's own library. This header needs no library: each library that hands out
// handles says, beside the code that uses them, how each type is released, so holding an
// owner adds no dependency to a program that does not already link the handle's library.
//
//   template <> struct owner::Release<cairo_t> : owner::ReleaseWith<cairo_destroy> {};
//   owner::Owned<cairo_t> context = owner::adopt(cairo_create(surface));

#include <memory>

namespace owner {

// How a handle of type T is released; specialised once per type by the library that links
// the release function.
template <typename T> struct Release;

// A deleter that hands the handle to `release_function`.
template <auto release_function> struct ReleaseWith {
    template <typename T> void operator()(T* handle) const noexcept { release_function(handle); }
};

// Holds one handle and releases it once, on every way out. `Deleter` is given where one
// type is released in two ways (a widget unreferenced, a top-level window destroyed).
template <typename T, typename Deleter = Release<T>> using Owned = std::unique_ptr<T, Deleter>;

// Takes over a handle that came with its reference ("transfer full"); a null handle gives
// an empty owner.
template <typename T> Owned<T> adopt(T* handle) { return Owned<T>(handle); }

} // namespace owner
