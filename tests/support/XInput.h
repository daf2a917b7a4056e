#pragma once
// The patient's hand: mouse and keyboard input injected into an X server with XTest, and
// what the screen shows, read from the server's framebuffer. Each object holds its own
// connection, so one can live on a helper thread while SDL uses its own.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Xlib's headers define macros (None, Bool, Status) that clash with other libraries, so
// they stay out of this header.
struct _XDisplay;

namespace test_support {

constexpr unsigned int LEFT_BUTTON = 1;
constexpr unsigned int RIGHT_BUTTON = 3;

struct Rgb {
    std::uint8_t r;
    std::uint8_t g;
    std::uint8_t b;
    bool operator==(const Rgb&) const = default;
};

class XInput {
public:
    // Throws std::runtime_error when the display cannot be opened or lacks XTest.
    explicit XInput(const std::string& display);

    // Every call below returns once the server has processed the request.
    void moveTo(int x, int y);
    void pressButton(unsigned int button);
    void releaseButton(unsigned int button);
    // A key press followed by its release; `keysym` as in X11/keysym.h (XK_Escape, XK_a).
    void tapKey(unsigned long keysym);

    // The colour the screen shows at (x, y), whatever window draws there.
    Rgb screenPixel(int x, int y);
    // The colours of the `width` x `height` rectangle whose top-left corner is at (x, y),
    // row after row.
    std::vector<Rgb> screenArea(int x, int y, int width, int height);
    // True while the server sees the left mouse button down.
    bool leftHeld();
    // True once `window` is mapped and viewable.
    bool isViewable(unsigned long window);
    // How many top-level windows (as the window manager frames them) are viewable now.
    int viewableWindows();
    // True when the top-level window under the pointer covers the whole screen and holds the
    // keyboard focus: a window that has just appeared has then been made full screen and
    // focused by the window manager.
    bool fullScreenWindowFocused();

private:
    struct CloseDisplay {
        void operator()(_XDisplay* display) const;
    };
    std::unique_ptr<_XDisplay, CloseDisplay> display_;
};

} // namespace test_support
