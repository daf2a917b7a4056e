#pragma once
// The go/no-go frame shared by tests B and C: release the button for a target picture,
// keep holding it for any other. The two tests differ only in their target, their slides
// and their learning pictures, which a Variant describes.

#include "velorin_core/Categories.h"
#include "velorin_core/Engine.h"
#include "velorin_core/TestA.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace gonogo {

struct Variant {
    std::string test;              // "B" or "C", for the sequence generation
    std::string demand;            // the target handed to the sequence generation
    std::string bg;                // target colour, "Blanc" or "Gris"
    std::optional<std::string> vo; // test C: target type, "Vivant" or "Objet"
    std::string title;             // learning phase title
    std::string consign_intro;     // full instructions, first slide (white button)
    std::string consign_rule;      // full instructions, the rule (blue button)
    std::string demo_1, demo_2, demo_3;
    std::string demo_rule;
    std::string short_consign_file; // file name, built whole
    std::string missed_target;      // error slide after a target still held
    std::string released_non_target;
    std::string passed;
    std::string test_opening;
    std::string test_closing;
    std::function<std::vector<Picture>()> learning_pictures;
};

TestA::Learning apprentissage(Engine& engine, const Variant& variant);
nlohmann::ordered_json test(Engine& engine, const Variant& variant);
TestA::Attempt un_apprentissage(Engine& engine, const Variant& variant);
void display_apprentissage_title(Engine& engine, const Variant& variant);
void display_consign(Engine& engine, const Variant& variant);
void display_short_consign(Engine& engine, const Variant& variant);
// The slides apprentissage and test show for `variant`, in order, when the first attempt
// passes.
std::vector<std::string> slides(const Variant& variant);
// Runs one trial of the test proper for its picture and prepared record (its `twait1` and
// `twait2` set) and returns the record completed.
nlohmann::ordered_json run_one_test(Engine& engine, const Variant& variant, const Picture& picture,
                                    nlohmann::ordered_json record);

} // namespace gonogo
