#pragma once
// Test B: release the button for every picture on the target background colour, whatever
// it shows; keep holding it for the others.

#include "velorin_core/Engine.h"
#include "velorin_core/TestA.h"
#include "velorin_core/gonogo.h"

#include <string>

#include <nlohmann/json.hpp>

namespace TestB {

// Slides and target of test B for the colour `bg` ("Blanc" or "Gris").
gonogo::Variant variant(const std::string& bg);

TestA::Learning apprentissage(Engine& engine, const std::string& bg);
nlohmann::ordered_json test(Engine& engine, const std::string& bg); // 16 trial records

} // namespace TestB
