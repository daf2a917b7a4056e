#pragma once
// A script of input steps played on a helper thread while the engine blocks the test's own
// thread: each step waits for an SDL tick, or for the screen to show a colour, and then
// injects its input through XTest. The tick read just before each injection is recorded,
// so a test can compare what the engine measured with what was done.

#include "tests/support/XInput.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

using Action = std::function<void(XInput&)>;

class InputScript {
public:
    explicit InputScript(std::string display);
    // Joins the helper thread; a running script is stopped at its next step.
    ~InputScript();
    InputScript(const InputScript&) = delete;
    InputScript& operator=(const InputScript&) = delete;

    // Injects when SDL_GetTicks() reaches `tick`.
    InputScript& at(std::uint32_t tick, Action action);
    // Injects `delay_ms` after the screen has been seen showing `colour` at (x, y), looking
    // from the moment the previous step was done.
    InputScript& whenScreen(int x, int y, Rgb colour, std::uint32_t delay_ms, Action action);

    void start();
    // Waits for the helper to play every step and returns the injection ticks, one per step.
    // Rethrows what went wrong on the helper (a missed screen colour, an X failure).
    std::vector<std::uint32_t> finish();

private:
    struct Step {
        std::uint32_t tick = 0; // absolute tick, or delay after the colour when `watch`
        bool watch = false;
        int x = 0;
        int y = 0;
        Rgb colour{0, 0, 0};
        Action action;
    };

    std::string display_;
    std::vector<Step> steps_;
    std::vector<std::uint32_t> injected_;
    std::exception_ptr failure_;
    std::jthread helper_;
};

// Common actions.
Action pressLeft();
Action releaseLeft();
Action tapKey(unsigned long keysym);
// Moves the pointer to (x, y) and presses and releases `button` there.
Action clickAt(int x, int y, unsigned int button);

} // namespace test_support
