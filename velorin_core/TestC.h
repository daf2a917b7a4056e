#pragma once
// Test C: release the button for the pictures of the target type on the target colour
// (for example objects on grey); keep holding it for every other picture.

#include "velorin_core/Categories.h"
#include "velorin_core/Engine.h"
#include "velorin_core/TestA.h"
#include "velorin_core/gonogo.h"

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace TestC {

// The four learning pictures: two of the target kind, and one each of two of the three
// other kinds, chosen at random.
std::vector<Picture> tire_apprentissage(const std::string& bg, const std::string& vo);

// Slides and target of test C for the colour `bg` ("Blanc", "Gris") and type `vo`
// ("Vivant", "Objet").
gonogo::Variant variant(const std::string& bg, const std::string& vo);

TestA::Learning apprentissage(Engine& engine, const std::string& bg, const std::string& vo);
nlohmann::ordered_json test(Engine& engine, const std::string& bg, const std::string& vo); // 20 trial records

} // namespace TestC
