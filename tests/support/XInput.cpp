/*
 * Injects mouse and keyboard events through XTest and reads back pixels, pointer state and window
 * state, all over one X connection opened by the constructor. The input methods end with XSync, so
 * the server has handled the event before the caller goes on to look at its effect. The window
 * checks combine the pointer position, the window tree and the input focus, because a window
 * manager places client windows inside frames of its own.
 */
#include "tests/support/XInput.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <stdexcept>

namespace test_support {
namespace {

struct DestroyImage {
    void operator()(XImage* image) const { XDestroyImage(image); }
};

struct Pointer {
    Window top;        // the top-level window under the pointer, 0 when none
    unsigned int mask; // buttons and modifiers held
};

// XQueryPointer fills every output at once; only the child of the root under the pointer and the
// state mask are kept. Over the bare root the child is 0.
Pointer queryPointer(Display* display) {
    Window root = 0;
    Window top = 0;
    int root_x = 0;
    int root_y = 0;
    int x = 0;
    int y = 0;
    unsigned int mask = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root, &top, &root_x, &root_y, &x, &y, &mask);
    return {top, mask};
}

} // namespace

void XInput::CloseDisplay::operator()(_XDisplay* display) const { XCloseDisplay(display); }

XInput::XInput(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    if (!display_) {
        throw std::runtime_error("Cannot open X display " + display);
    }
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    // If this throws, display_ is already constructed, so the connection is still closed.
    if (!XTestQueryExtension(display_.get(), &event_base, &error_base, &major, &minor)) {
        throw std::runtime_error("X display " + display + " has no XTest extension");
    }
}

void XInput::moveTo(int x, int y) {
    // Screen -1 means the screen the pointer is on now, and the coordinates are absolute on it.
    XTestFakeMotionEvent(display_.get(), -1, x, y, CurrentTime);
    XSync(display_.get(), False);
}

// The button stays down until releaseButton is called with the same number; leftHeld() shows the
// state for button 1.
void XInput::pressButton(unsigned int button) {
    XTestFakeButtonEvent(display_.get(), button, True, CurrentTime);
    XSync(display_.get(), False);
}

void XInput::releaseButton(unsigned int button) {
    XTestFakeButtonEvent(display_.get(), button, False, CurrentTime);
    XSync(display_.get(), False);
}

// No modifier is held during the tap, so a keysym that needs Shift gives its key's unshifted
// character.
void XInput::tapKey(unsigned long keysym) {
    const KeyCode code = XKeysymToKeycode(display_.get(), keysym);
    if (code == 0) {
        throw std::runtime_error("The X keyboard map has no key for keysym " + std::to_string(keysym));
    }
    XTestFakeKeyEvent(display_.get(), code, True, CurrentTime);
    XTestFakeKeyEvent(display_.get(), code, False, CurrentTime);
    XSync(display_.get(), False);
}

Rgb XInput::screenPixel(int x, int y) { return screenArea(x, y, 1, 1).front(); }

// The rectangle must lie wholly on the screen, otherwise the server answers with a BadMatch error,
// which goes to Xlib's error handler. The pixel at (column, row) of the rectangle ends up at index
// row * width + column.
std::vector<Rgb> XInput::screenArea(int x, int y, int width, int height) {
    const Window root = DefaultRootWindow(display_.get());
    std::unique_ptr<XImage, DestroyImage> image{
        XGetImage(display_.get(), root, x, y, width, height, AllPlanes, ZPixmap)};
    if (!image) {
        throw std::runtime_error("Cannot read the screen at " + std::to_string(x) + "," + std::to_string(y));
    }
    std::vector<Rgb> colours;
    colours.reserve(static_cast<std::size_t>(width) * height);
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            const unsigned long pixel = XGetPixel(image.get(), column, row);
            // Assumes red, green and blue in 8 bits each from bit 16 down, as on a usual 24-bit
            // screen: 0xFF8000 becomes 255, 128, 0.
            colours.push_back({static_cast<std::uint8_t>((pixel >> 16) & 0xFF),
                               static_cast<std::uint8_t>((pixel >> 8) & 0xFF),
                               static_cast<std::uint8_t>(pixel & 0xFF)});
        }
    }
    return colours;
}

bool XInput::leftHeld() { return (queryPointer(display_.get()).mask & Button1Mask) != 0; }

bool XInput::isViewable(unsigned long window) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display_.get(), window, &attributes) == 0) {
        return false;
    }
    return attributes.map_state == IsViewable;
}

// Only direct children of the root are counted, so a framed client counts once, through its frame.
// A failed query gives 0.
int XInput::viewableWindows() {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display_.get(), DefaultRootWindow(display_.get()), &root, &parent, &children, &count) == 0)
        return 0;
    int viewable = 0;
    for (unsigned int i = 0; i < count; ++i)
        viewable += isViewable(children[i]) ? 1 : 0;
    XFree(children);
    return viewable;
}

bool XInput::fullScreenWindowFocused() {
    Display* display = display_.get();
    const Window root = DefaultRootWindow(display);
    const Window top = queryPointer(display).top;
    XWindowAttributes attributes{};
    // The size must equal the screen's exactly, so a maximised window that leaves room for a panel
    // does not pass. A pointer over the bare root fails here too.
    if (top == 0 || XGetWindowAttributes(display, top, &attributes) == 0 || attributes.map_state != IsViewable ||
        attributes.width != DisplayWidth(display, DefaultScreen(display)) ||
        attributes.height != DisplayHeight(display, DefaultScreen(display)))
        return false;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    // The focus is on the client window, inside the window manager's frame.
    while (focus != 0 && focus != PointerRoot && focus != root) {
        if (focus == top)
            return true;
        // Climbs one parent at a time: with a client inside a frame, the first step goes from
        // client to frame, which equals top, and the answer is true. Reaching the root first means
        // another window has the focus.
        Window tree_root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, focus, &tree_root, &parent, &children, &count) == 0)
            return false;
        // Xlib allocates the child list even though only the parent is wanted, so it is freed at
        // each step.
        XFree(children);
        focus = parent;
    }
    return false;
}

} // namespace test_support
