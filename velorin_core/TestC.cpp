/*
 * Describes test C, whose target joins a picture type and a background colour, as a
 * gonogo::Variant, and passes it to the gonogo functions that play it. The variant carries a
 * callback to tire_apprentissage(), which weights the learning draw towards the target kind.
 */
#include "velorin_core/TestC.h"

#include "velorin_core/choiximagesstimora3.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace TestC {

namespace {

// Same order as the parameters of Categories::tire, since the counts are passed on by index.
const std::array<std::string, 4> KIND_ORDER = {"VB", "VG", "OB", "OG"};

} // namespace

// For "Gris" and "Objet" the target is "OG": counts[3] becomes 2 and `others` holds 0, 1, 2.
// Shuffled to 2, 0, 1, it gives the counts 1, 0, 1, 2, four pictures in all. The arguments must
// form one of the four kinds, as variant() ensures, or no count would be 2.
std::vector<Picture> tire_apprentissage(const std::string& bg, const std::string& vo) {
    const std::string target = vo.substr(0, 1) + bg.substr(0, 1);
    std::array<std::size_t, 4> counts{};
    std::vector<std::size_t> others;
    for (std::size_t i = 0; i < KIND_ORDER.size(); ++i) {
        if (KIND_ORDER[i] == target)
            counts[i] = 2;
        else
            others.push_back(i);
    }
    // One of the three other kinds at random, then one of the two left: once each.
    std::shuffle(others.begin(), others.end(), choiximagesstimora3::generator());
    counts[others[0]] = 1;
    counts[others[1]] = 1;
    return Categories::CatDemos().tire(counts[0], counts[1], counts[2], counts[3]);
}

// The order of the letters differs by use: for "Gris" and "Objet", `demand` is type then colour,
// "OG", while slides and the short instructions put colour first, "DiapoTest68_GO" and
// "cgoconsigne.svg".
gonogo::Variant variant(const std::string& bg, const std::string& vo) {
    if ((bg != "Blanc" && bg != "Gris") || (vo != "Vivant" && vo != "Objet"))
        throw std::invalid_argument(
            "test C's target must be \"Blanc\" or \"Gris\" and \"Vivant\" or \"Objet\", not \"" + bg + "\" and \"" +
            vo + "\"");
    const std::string X = bg.substr(0, 1);
    const std::string Y = vo.substr(0, 1);
    const std::string x = bg == "Blanc" ? "b" : "g";
    const std::string y = vo == "Vivant" ? "v" : "o";
    // The callback copies `bg` and `vo`, because it may be called after this function's references
    // are gone. Every call draws a new set.
    return {.test = "C",
            .demand = Y + X,
            .bg = bg,
            .vo = vo,
            .title = "DiapoTest67",
            .consign_intro = "DiapoTest67bis",
            .consign_rule = "DiapoTest68_" + X + Y,
            .demo_1 = "DiapoTest73_" + X + Y,
            .demo_2 = "DiapoTest74_" + X + Y,
            .demo_3 = "DiapoTest75_" + X + Y,
            .demo_rule = "DiapoTest76_" + X + Y,
            .short_consign_file = "c" + x + y + "consigne.svg",
            .missed_target = "DiapoTest87_" + X + Y,
            .released_non_target = "DiapoTest88_" + X + Y,
            .passed = "DiapoTest91",
            .test_opening = "DiapoTest92",
            .test_closing = "DiapoTest98",
            .learning_pictures = [bg, vo] { return tire_apprentissage(bg, vo); }};
}

TestA::Learning apprentissage(Engine& engine, const std::string& bg, const std::string& vo) {
    return gonogo::apprentissage(engine, variant(bg, vo));
}

nlohmann::ordered_json test(Engine& engine, const std::string& bg, const std::string& vo) {
    return gonogo::test(engine, variant(bg, vo));
}

} // namespace TestC
