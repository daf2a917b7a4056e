#pragma once
// What a scripted patient needs to know to answer a whole battery run by the test runner.

#include "tests/core/ScriptedEngine.h"
#include "velorin_core/TestRunner.h"

#include <string>

#include <nlohmann/json.hpp>

// A whole patient form as the window hands it to the runner.
nlohmann::ordered_json patient_form(const std::string& nom, const std::string& prenom,
                                    const std::string& clinicien = "dr.house@clinique.fr");

// "pre", "A", "B" or "C": the phase running, from the keys the record holds so far.
std::string running_phase(const nlohmann::ordered_json& record);

// Whether the picture asks for a release in that phase: always in the pre-test and test A,
// on the drawn colour in B, on the other colour and the drawn type in C.
bool is_target(const TestRunner& runner, const std::string& phase, const std::string& picture);

// A patient who answers every trial rightly, by the phase the record shows is running,
// except in `failing_phase`, where every release comes too early.
PlayedPatient right_answers(const TestRunner& runner, const std::string& failing_phase = "");
