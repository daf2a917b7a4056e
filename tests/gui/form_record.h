#pragma once
// The form record as the tests read it. Kept apart from the window tests' support, whose
// scripted patient (tests/core/ScriptedEngine.h) is also called Patient.

#include <string>

#include <nlohmann/json.hpp>

namespace form_window_test {

const nlohmann::ordered_json& form_record();
// The birth month and year chosen and not yet accepted as a date.
std::string pending_mois();
std::string pending_annee();
// This year, as the form's year list counts it.
int current_year();

} // namespace form_window_test
