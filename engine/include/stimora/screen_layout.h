#pragma once
// How the engine's screens lay out and draw a slide and its buttons, for the engine itself and
// for the tools that show people what the patient sees. A slide is fitted to the window from its
// top-left corner; a button keeps its own size (only ever reduced, to a share of the window's
// width, its aspect ratio kept) and its distance to the window's edges, whatever the window's
// shape.

#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

namespace screen_layout {

// The next button: in the bottom-right corner, at most the window's width.
inline constexpr float NEXT_BUTTON_WIDTH_CAP = 1.0F;
inline constexpr int NEXT_BUTTON_RIGHT_GAP = 50;
inline constexpr int NEXT_BUTTON_BOTTOM_GAP = 50;
// The quit screen's three buttons: side by side above the bottom edge, each at most a quarter
// of the window's width.
inline constexpr float QUIT_BUTTON_WIDTH_CAP = 0.25F;
inline constexpr int QUIT_BUTTON_BOTTOM_GAP = 100;
inline constexpr int QUIT_BUTTON_SPACING = 50;

struct Box {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
};

// A button of natural size natural_w x natural_h drawn on a window `window_width` wide: its
// scale and the size it is drawn at.
struct ButtonSize {
    float scale;
    int w;
    int h;
};
inline ButtonSize button_size(int natural_w, int natural_h, int window_width, float width_cap) {
    const int cap = static_cast<int>(static_cast<float>(window_width) * width_cap);
    float scale = static_cast<float>(cap) / static_cast<float>(natural_w);
    if (scale > 1.0F) {
        scale = 1.0F;
    }
    return {scale, static_cast<int>(static_cast<float>(natural_w) * scale),
            static_cast<int>(static_cast<float>(natural_h) * scale)};
}

// Where the next button of drawn size w x h goes on a window of window_w x window_h.
inline Box next_button(int window_w, int window_h, int w, int h) {
    return {window_w - w - NEXT_BUTTON_RIGHT_GAP, window_h - h - NEXT_BUTTON_BOTTOM_GAP, w, h};
}

// Where the quit screen's buttons go, given their drawn sizes (x and y ignored): "ok" centred,
// "cancel" to its left, "quit" to its right.
struct QuitButtons {
    Box ok;
    Box cancel;
    Box quit;
};
inline QuitButtons quit_buttons(int window_w, int window_h, Box ok, Box cancel, Box quit) {
    ok.x = window_w / 2 - ok.w / 2;
    cancel.x = ok.x - cancel.w - QUIT_BUTTON_SPACING;
    quit.x = ok.x + ok.w + QUIT_BUTTON_SPACING;
    for (Box* button : {&ok, &cancel, &quit}) {
        button->y = window_h - QUIT_BUTTON_BOTTOM_GAP - button->h;
    }
    return {ok, cancel, quit};
}

// A slide or a button as the engine rasterises it: cairo's premultiplied ARGB32 pixels
// (CAIRO_FORMAT_ARGB32), w x h of them in rows of `stride` bytes.
struct Picture {
    struct Free {
        void operator()(unsigned char* pixels) const { std::free(pixels); }
    };
    using pixels_type = std::unique_ptr<unsigned char[], Free>;
    pixels_type pixels;
    int w = 0;
    int h = 0;
    int stride = 0;
};

// The SVG file as a screen of window_w x window_h shows a slide or a stimulus: fitted from the
// top-left corner at one uniform scale, a band of another aspect ratio left transparent. None
// when the file is missing, unreadable, not SVG or has no size.
__attribute__((visibility("default"))) std::optional<Picture> draw_slide(const std::string& path, int window_w,
                                                                         int window_h);
// The SVG file as a screen `window_width` wide shows a button whose width is capped at
// `width_cap` of the window's (NEXT_BUTTON_WIDTH_CAP or QUIT_BUTTON_WIDTH_CAP). None as above.
__attribute__((visibility("default"))) std::optional<Picture> draw_button(const std::string& path, int window_width,
                                                                          float width_cap);

} // namespace screen_layout
