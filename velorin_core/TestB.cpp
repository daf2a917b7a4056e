/*
 * Describes test B as data, a gonogo::Variant with its target colour, slide names and source of
 * learning pictures, and leaves the playing to the gonogo functions. Both entry points build the
 * variant from the colour on each call, so a wrong colour throws before gonogo is entered.
 */
#include "velorin_core/TestB.h"

#include "velorin_core/Categories.h"

#include <stdexcept>

namespace TestB {

// The colour's initial selects the slides: "Gris" gives X = "G" and x = "g", hence "DiapoTest40_G"
// and "bgconsigne.svg". The leading "b" of the file name is fixed.
gonogo::Variant variant(const std::string& bg) {
    if (bg != "Blanc" && bg != "Gris")
        throw std::invalid_argument("test B's colour must be \"Blanc\" or \"Gris\", not \"" + bg + "\"");
    const std::string X = bg.substr(0, 1);
    const std::string x = bg == "Blanc" ? "b" : "g";
    return {.test = "B",
            .demand = X,
            .bg = bg,
            .vo = std::nullopt,
            .title = "DiapoTest39",
            .consign_intro = "DiapoTest39bis",
            .consign_rule = "DiapoTest40_" + X,
            .demo_1 = "DiapoTest45_" + X,
            .demo_2 = "DiapoTest46_" + X,
            .demo_3 = "DiapoTest47_" + X,
            .demo_rule = "DiapoTest48_" + X,
            .short_consign_file = "b" + x + "consigne.svg",
            .missed_target = "DiapoTest57_" + X,
            .released_non_target = "DiapoTest58_" + X,
            .passed = "DiapoTest61",
            .test_opening = "DiapoTest62",
            .test_closing = "DiapoTest66",
            .learning_pictures = [] { return Categories::CatDemos().tire(1, 1, 1, 1); }};
}

TestA::Learning apprentissage(Engine& engine, const std::string& bg) {
    return gonogo::apprentissage(engine, variant(bg));
}

nlohmann::ordered_json test(Engine& engine, const std::string& bg) { return gonogo::test(engine, variant(bg)); }

} // namespace TestB
