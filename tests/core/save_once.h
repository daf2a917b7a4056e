#pragma once
// What the program save_once saves, and the markers it leaves in a trace of its system calls.

#include "tests/core/BatteryPatient.h"

#include <nlohmann/json.hpp>

namespace save_once {

inline constexpr const char* begins_marker = "velorin-save-begins";
inline constexpr const char* ends_marker = "velorin-save-ends";

// The patient form: a surname the correspondence row quotes, accents in both names.
inline nlohmann::ordered_json form() { return patient_form("Dupré;Martin", "Zoé"); }

} // namespace save_once
