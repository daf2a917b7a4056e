#pragma once
// Test A, the simple reaction test: release the button for every picture. A learning phase
// of up to three attempts of four practice trials, passed by an attempt with at most one
// failure, then the test proper of 16 generated trials. Tests B and C share its attempt
// loop and its foreperiod conversions.

#include "velorin_core/Engine.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace TestA {

inline constexpr int MAX_ATTEMPTS = 3;
inline constexpr int MAX_FAILURES = 1; // an attempt with more failures fails

// One attempt: its failures and its four trial records.
struct Attempt {
    int failures = 0;
    nlohmann::ordered_json records = nlohmann::ordered_json::array();
};

// A learning phase: whether it passed, and its attempts (one to three), each the array of
// its trial records.
struct Learning {
    bool passed = false;
    nlohmann::ordered_json attempts = nlohmann::ordered_json::array();
};

Learning apprentissage(Engine& engine);
nlohmann::ordered_json test(Engine& engine); // the 16 trial records in position order
Attempt un_apprentissage(Engine& engine);
void display_apprentissage_title(Engine& engine);
void display_consign(Engine& engine);
// The slides apprentissage and test show, in order, when the first attempt passes.
std::vector<std::string> slides();

// Runs attempts until one has at most MAX_FAILURES failures or MAX_ATTEMPTS have failed.
// After a failed attempt (not the last) "revoirconsigne" comes with the golden button, then
// instruct_again(number of attempts run so far). A passed phase ends on `passed_slide`
// with the white button; a failed one ends at once.
Learning attempt_loop(Engine& engine, const std::function<Attempt()>& run_attempt,
                      const std::function<void(int attempts_run)>& instruct_again, const std::string& passed_slide);

// Learning foreperiod: drawn between tt1_min and tt1_max seconds, to the nearest
// millisecond (a tie goes to the even number).
std::uint32_t learning_foreperiod_ms();
// Test foreperiod: the generated seconds in whole milliseconds, fraction dropped.
std::uint32_t test_foreperiod_ms(double seconds);

} // namespace TestA
