#pragma once
// Fixture for the engine tests: one Xvfb server for the whole run (started by main), and
// for each test an engine whose full-screen window is open and viewable, the pointer in
// the middle of the screen and no button held.

#include "stimora/Stimora.h"
#include "tests/support/InputScript.h"
#include "tests/support/StimoraProbe.h"
#include "tests/support/XInput.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace engine_test {

// Set by main before the tests run.
struct Screen {
    std::string display;
    int width = 0;
    int height = 0;
};
Screen& screen();

std::string fixture(const std::string& name);
inline const test_support::Rgb RED{255, 0, 0};
inline const test_support::Rgb GREEN{0, 255, 0};
inline const test_support::Rgb BLUE{0, 0, 255};
inline const test_support::Rgb WHITE{255, 255, 255};
inline const test_support::Rgb BLACK{0, 0, 0};
inline const test_support::Rgb YELLOW{255, 255, 0};
inline const test_support::Rgb CYAN{0, 255, 255};
inline const test_support::Rgb MAGENTA{255, 0, 255};
inline const test_support::Rgb ORANGE{255, 128, 0};

class EngineTest : public testing::Test {
public:
    void SetUp() override;
    void TearDown() override;

    // The renderer's back buffer at (x, y), read with SDL_RenderReadPixels.
    test_support::Rgb backBufferPixel(int x, int y);
    // What the X server shows at (x, y): the last presented frame.
    test_support::Rgb screenPixel(int x, int y) { return input.screenPixel(x, y); }
    // Pumps SDL's event loop until `condition` holds or a deadline passes.
    template <typename Condition> bool pumpUntil(Condition condition, std::uint32_t deadline_ms = 5000);
    // Injects input from this thread and waits until SDL has queued the resulting events.
    void queueKey(unsigned long keysym);
    void queueLeftClick(int x, int y);
    // Holds the left button down until the test releases it (TearDown lets go in any case).
    void holdLeft();
    // Asks the window to close as the window manager does (Alt+F4, a logout) and waits until
    // SDL has queued the resulting SDL_QUIT.
    void closeWindow();
    int queuedEvents(std::uint32_t type);
    test_support::InputScript script() { return test_support::InputScript(screen().display); }

    int width() const { return screen().width; }
    int height() const { return screen().height; }

    Stimora engine;
    test_support::XInput input{screen().display};
};

template <typename Condition> bool EngineTest::pumpUntil(Condition condition, std::uint32_t deadline_ms) {
    const std::uint32_t deadline = SDL_GetTicks() + deadline_ms;
    while (!condition()) {
        if (static_cast<std::int32_t>(SDL_GetTicks() - deadline) > 0) {
            return false;
        }
        SDL_PumpEvents();
    }
    return true;
}

} // namespace engine_test
