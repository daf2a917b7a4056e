#include "tests/engine/EngineTest.h"

#include "tests/support/GlDriver.h"

#include <SDL2/SDL_syswm.h>

namespace engine_test {

Screen& screen() {
    static Screen current;
    return current;
}

std::string fixture(const std::string& name) { return std::string(STIMORA_FIXTURES) + "/" + name; }

namespace {

// The X window under the engine's SDL window, 0 when SDL cannot tell.
unsigned long x11Window(const Stimora& engine) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    return SDL_GetWindowWMInfo(StimoraProbe::window(engine), &info) ? info.info.x11.window : 0;
}

// How long after a window gets the focus SDL's X11 driver still drops a click, with a margin.
constexpr std::uint32_t FOCUS_CLICK_DROPPED_MS = 20;

} // namespace

void EngineTest::SetUp() {
    ASSERT_EQ(engine.init(), 1) << SDL_GetError();
    test_support::pinGlDrivers();
    const unsigned long xid = x11Window(engine);
    ASSERT_NE(xid, 0UL) << SDL_GetError();
    ASSERT_TRUE(pumpUntil([&] { return input.isViewable(xid); })) << "the window never showed";
    // The pointer must enter the new window for SDL to give it the mouse focus; a fresh
    // server already has the pointer in the middle, where no motion would happen.
    SDL_Window* window = StimoraProbe::window(engine);
    input.moveTo(0, 0);
    input.moveTo(width() / 2, height() / 2);
    ASSERT_TRUE(pumpUntil([&] { return SDL_GetMouseFocus() == window && SDL_GetKeyboardFocus() == window; }))
        << "the window never got the mouse and keyboard focus";
    // SDL drops a click that comes within 10 ms of the window's focus, taking it for the
    // click that gave the focus: wait that out, then click until one arrives, so that every
    // test's own input does.
    SDL_Delay(FOCUS_CLICK_DROPPED_MS);
    bool clicks_arrive = false;
    for (int attempt = 0; attempt < 5 && !clicks_arrive; ++attempt) {
        input.pressButton(test_support::LEFT_BUTTON);
        input.releaseButton(test_support::LEFT_BUTTON);
        clicks_arrive = pumpUntil([&] { return queuedEvents(SDL_MOUSEBUTTONUP) > 0; }, 500);
    }
    ASSERT_TRUE(clicks_arrive) << "no click reaches the window";
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
}

void EngineTest::TearDown() {
    if (input.leftHeld()) {
        input.releaseButton(test_support::LEFT_BUTTON);
    }
    engine.cleanup();
}

test_support::Rgb EngineTest::backBufferPixel(int x, int y) {
    const SDL_Rect one{x, y, 1, 1};
    std::uint32_t pixel = 0;
    EXPECT_EQ(SDL_RenderReadPixels(StimoraProbe::renderer(engine), &one, SDL_PIXELFORMAT_ARGB8888, &pixel, 4), 0)
        << SDL_GetError();
    return {static_cast<std::uint8_t>(pixel >> 16), static_cast<std::uint8_t>(pixel >> 8),
            static_cast<std::uint8_t>(pixel)};
}

int EngineTest::queuedEvents(std::uint32_t type) {
    SDL_PumpEvents();
    return SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, type, type);
}

void EngineTest::queueKey(unsigned long keysym) {
    const int before = queuedEvents(SDL_KEYUP);
    input.tapKey(keysym);
    ASSERT_TRUE(pumpUntil([&] { return queuedEvents(SDL_KEYUP) > before; }))
        << "the key release never reached SDL's queue";
}

void EngineTest::queueLeftClick(int x, int y) {
    const int before = queuedEvents(SDL_MOUSEBUTTONUP);
    input.moveTo(x, y);
    input.pressButton(test_support::LEFT_BUTTON);
    input.releaseButton(test_support::LEFT_BUTTON);
    ASSERT_TRUE(pumpUntil([&] { return queuedEvents(SDL_MOUSEBUTTONUP) > before; }))
        << "the button release never reached SDL's queue";
}

void EngineTest::closeWindow() {
    const int before = queuedEvents(SDL_QUIT);
    Display* display = XOpenDisplay(screen().display.c_str());
    ASSERT_NE(display, nullptr);
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = x11Window(engine);
    close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, close.xclient.window, False, NoEventMask, &close);
    XSync(display, False);
    XCloseDisplay(display);
    ASSERT_TRUE(pumpUntil([&] { return queuedEvents(SDL_QUIT) > before; })) << "SDL never saw the window close";
}

void EngineTest::holdLeft() {
    input.pressButton(test_support::LEFT_BUTTON);
    ASSERT_TRUE(pumpUntil([] { return (SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON_LMASK) != 0; }))
        << "SDL never saw the left button held";
}

} // namespace engine_test
