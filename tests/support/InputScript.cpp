/*
 * Queues input steps on the test's thread, then plays them in order on a helper thread. The at and
 * whenScreen calls fill the queue, start hands it to the helper, and finish joins the helper
 * before reading the recorded ticks or the stored exception. No lock guards this shared state, so
 * add no steps after start.
 */
#include "tests/support/InputScript.h"

#include "tests/support/ChildProcess.h"

#include <SDL2/SDL.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace test_support {
namespace {

constexpr auto SCREEN_DEADLINE = std::chrono::seconds(20);
constexpr auto SCREEN_POLL = std::chrono::microseconds(200);

// Sleeps until about two milliseconds before `tick`, then spins so the step lands on it.
void waitForTick(std::uint32_t tick) {
    for (;;) {
        // The signed difference survives the wrap of the 32-bit counter and makes a past tick
        // negative: tick 100 at time 103 gives -3, so the step goes at once.
        const auto left = static_cast<std::int32_t>(tick - SDL_GetTicks());
        if (left <= 0) {
            return;
        }
        if (left > 2) {
            // With 10 ms left this sleeps 8 and the loop spins through the rest, since a sleep may
            // overrun.
            std::this_thread::sleep_for(std::chrono::milliseconds(left - 2));
        }
    }
}

// False when the script was stopped while waiting.
bool waitForColour(XInput& input, int x, int y, Rgb colour, const std::stop_token& stop) {
    // The wait also ends with true on a stop, so this flag tells the two apart.
    bool seen = false;
    const auto seen_or_stopped = [&] {
        seen = input.screenPixel(x, y) == colour;
        return seen || stop.stop_requested();
    };
    if (!test_support::wait_until(seen_or_stopped, SCREEN_DEADLINE, SCREEN_POLL)) {
        throw std::runtime_error("The screen never showed the expected colour at " + std::to_string(x) + "," +
                                 std::to_string(y));
    }
    return seen;
}

} // namespace

InputScript::InputScript(std::string display) : display_(std::move(display)) {}

InputScript::~InputScript() {
    if (helper_.joinable()) {
        // A stop is noticed between steps and during a colour wait, but not in waitForTick, so the
        // join can last until that step's tick.
        helper_.request_stop();
        helper_.join();
    }
}

InputScript& InputScript::at(std::uint32_t tick, Action action) {
    steps_.push_back(Step{tick, false, 0, 0, {0, 0, 0}, std::move(action)});
    return *this;
}

InputScript& InputScript::whenScreen(int x, int y, Rgb colour, std::uint32_t delay_ms, Action action) {
    steps_.push_back(Step{delay_ms, true, x, y, colour, std::move(action)});
    return *this;
}

void InputScript::start() {
    helper_ = std::jthread([this](std::stop_token stop) {
        try {
            // The helper plays the patient beside an engine that spins at raised priority;
            // without the same priority its input would land late on a busy machine.
            setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), -20);
            XInput input(display_);
            for (const Step& step : steps_) {
                if (stop.stop_requested()) {
                    return;
                }
                std::uint32_t tick = step.tick;
                if (step.watch) {
                    if (!waitForColour(input, step.x, step.y, step.colour, stop)) {
                        return;
                    }
                    // A delay of 150 with the clock at 4000 gives tick 4150.
                    tick += SDL_GetTicks();
                }
                waitForTick(tick);
                injected_.push_back(SDL_GetTicks());
                step.action(input);
            }
        } catch (...) {
            // An exception leaving the thread function would call std::terminate.
            failure_ = std::current_exception();
        }
    });
}

std::vector<std::uint32_t> InputScript::finish() {
    // Requests no stop, so the remaining steps still play. Joining a script that was never started
    // throws std::system_error.
    helper_.join();
    if (failure_) {
        std::rethrow_exception(failure_);
    }
    return injected_;
}

Action pressLeft() {
    return [](XInput& input) { input.pressButton(LEFT_BUTTON); };
}

Action releaseLeft() {
    return [](XInput& input) { input.releaseButton(LEFT_BUTTON); };
}

Action tapKey(unsigned long keysym) {
    return [keysym](XInput& input) { input.tapKey(keysym); };
}

Action clickAt(int x, int y, unsigned int button) {
    return [x, y, button](XInput& input) {
        input.moveTo(x, y);
        input.pressButton(button);
        input.releaseButton(button);
    };
}

} // namespace test_support
