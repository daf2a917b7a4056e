#pragma once
// What the OpenGL driver behind SDL's renderer says about itself and about the display's
// vertical blanks. Every entry point is looked up at run time through SDL, on the context
// current on the calling thread (the renderer's, on the engine's thread), so the engine links
// no OpenGL library of its own.

#include <cstdint>
#include <optional>
#include <string>

namespace vblank {

// The driver's own name (GL_RENDERER) of the OpenGL context current on this thread; empty
// when there is none (SDL's software renderer, for one).
std::string glRenderer();

struct Reading {
    std::int64_t msc = 0;    // vertical blanks counted so far
    std::int64_t ust_us = 0; // when the latest was, in microseconds (CLOCK_MONOTONIC on Mesa)
};

// The display's vertical blank counter for the window drawn by the GLX context current on
// this thread (GLX_OML_sync_control), where the driver has one.
class Counter {
public:
    // Empty where the driver has no counter or the context is not GLX's (EGL, Wayland).
    static std::optional<Counter> ofCurrentContext();

    // Nothing when the context is no longer current or the driver does not answer.
    std::optional<Reading> read() const;

private:
    using CurrentDisplay = void* (*)();
    using CurrentDrawable = unsigned long (*)();
    using GetSyncValues = int (*)(void* display, unsigned long drawable, std::int64_t* ust, std::int64_t* msc,
                                  std::int64_t* sbc);

    CurrentDisplay current_display = nullptr;
    CurrentDrawable current_drawable = nullptr;
    GetSyncValues get_sync_values = nullptr;
};

} // namespace vblank
