#pragma once
// The pre-test that opens every battery: slides that explain the task, then one practice
// trial with a fixed foreperiod, repeated until the patient releases the button in time.

#include "velorin_core/Categories.h"
#include "velorin_core/Engine.h"

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace Prealable {

inline constexpr std::uint32_t FOREPERIOD_MS = 4500;

// Draws the pre-test picture from the demo catalogue: one picture of each kind code in
// random order, of which the first serves every pre-test until the program restarts.
// Start-up calls it after Categories::load_catalogues().
void load();

// The four pictures drawn at load and the one kept.
const std::vector<Picture>& liste_essai();
std::string PREALABLE_IMG_TEST();

// One trial record per attempt of the practice trial, in order; only the last succeeded.
nlohmann::ordered_json run_prealable(Engine& engine);
// The slides run_prealable shows, in order, when the practice trial succeeds at once.
std::vector<std::string> slides();

} // namespace Prealable
