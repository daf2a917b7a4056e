/*
 * Asks the OpenGL driver for its name and for vertical blank readings, through function pointers
 * obtained from SDL. A Counter is handed out only after a chain of checks: the X11 driver, a
 * current GLX context, the extension in the driver's list, then the entry point itself. Each
 * reading afterwards depends on the context current on the calling thread at that moment.
 */
#include "engine/src/vblank.h"

#include <SDL2/SDL.h>

#include <cstring>

namespace vblank {

namespace {

constexpr unsigned int GL_RENDERER = 0x1F01;
constexpr int GLX_SCREEN = 0x800C;

// `Function` must match the entry point's real signature, as the cast checks nothing; a failed
// look-up gives null, which callers test before calling.
template <typename Function> Function lookUp(const char* name) {
    return reinterpret_cast<Function>(SDL_GL_GetProcAddress(name));
}

// True when the space-separated `extensions` list `name` whole.
bool lists(const char* extensions, const char* name) {
    const std::size_t length = std::strlen(name);
    if (extensions == nullptr) {
        return false;
    }
    // A hit inside a longer name is passed over: in "GLX_OML_sync_control2 GLX_OML_sync_control"
    // the first is followed by '2', the second by the end of the string. at[-1] is read only past
    // the start of the list.
    for (const char* at = extensions; (at = std::strstr(at, name)) != nullptr; at += length) {
        const bool starts = at == extensions || at[-1] == ' ';
        const bool ends = at[length] == ' ' || at[length] == '\0';
        if (starts && ends) {
            return true;
        }
    }
    return false;
}

} // namespace

std::string glRenderer() {
    if (SDL_GL_GetCurrentContext() == nullptr) {
        return "";
    }
    using GetString = const unsigned char* (*)(unsigned int);
    const auto get_string = lookUp<GetString>("glGetString");
    const unsigned char* name = get_string != nullptr ? get_string(GL_RENDERER) : nullptr;
    // The driver's string is copied, and null becomes empty because std::string cannot be built
    // from a null pointer.
    return name != nullptr ? reinterpret_cast<const char*>(name) : "";
}

std::optional<Counter> Counter::ofCurrentContext() {
    // GLX entry points exist only under SDL's X11 driver; elsewhere the look-up could hand
    // back a stub that answers nothing.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (SDL_GL_GetCurrentContext() == nullptr || driver == nullptr || std::strcmp(driver, "x11") != 0) {
        return std::nullopt;
    }
    using CurrentContext = void* (*)();
    using QueryContext = int (*)(void* display, void* context, int attribute, int* value);
    using QueryExtensions = const char* (*)(void* display, int screen);
    const auto current_context = lookUp<CurrentContext>("glXGetCurrentContext");
    const auto query_context = lookUp<QueryContext>("glXQueryContext");
    const auto query_extensions = lookUp<QueryExtensions>("glXQueryExtensionsString");
    Counter counter;
    counter.current_display = lookUp<CurrentDisplay>("glXGetCurrentDisplay");
    counter.current_drawable = lookUp<CurrentDrawable>("glXGetCurrentDrawable");
    if (current_context == nullptr || query_context == nullptr || query_extensions == nullptr ||
        counter.current_display == nullptr || counter.current_drawable == nullptr) {
        return std::nullopt;
    }
    // SDL may have made its context through EGL even under X11: then no GLX context is current.
    void* display = counter.current_display();
    void* context = current_context();
    int screen = 0;
    // glXQueryContext returns 0 on success, the reverse of the sync call in read(). The screen
    // number it fills in selects the extension list below.
    if (display == nullptr || context == nullptr || query_context(display, context, GLX_SCREEN, &screen) != 0) {
        return std::nullopt;
    }
    // The look-up answers for any name; only the extension list says the driver has it.
    if (!lists(query_extensions(display, screen), "GLX_OML_sync_control")) {
        return std::nullopt;
    }
    counter.get_sync_values = lookUp<GetSyncValues>("glXGetSyncValuesOML");
    if (counter.get_sync_values == nullptr) {
        return std::nullopt;
    }
    // All three stored pointers are set by now, so read() calls them without testing.
    return counter;
}

std::optional<Reading> Counter::read() const {
    // Display and drawable are fetched anew for each reading rather than stored, so a context no
    // longer current shows up as null or 0 before the driver is asked.
    void* display = current_display();
    const unsigned long drawable = current_drawable();
    std::int64_t ust = 0;
    std::int64_t msc = 0;
    std::int64_t sbc = 0;
    if (display == nullptr || drawable == 0 || get_sync_values(display, drawable, &ust, &msc, &sbc) == 0) {
        return std::nullopt;
    }
    // The count comes first in Reading, though the driver call fills the time first; `sbc` is
    // there only because the call requires it.
    return Reading{msc, ust};
}

} // namespace vblank
