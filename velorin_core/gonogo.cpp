/*
 * Runs a go/no-go phase for any variant: teaching slides, learning attempts with feedback, then
 * the test proper without feedback. The variant supplies the slides and the target, so the same
 * code serves them all. Each trial goes through run_trial, which shows the picture, completes the
 * JSON record and refuses results that cannot be judged; the caller then compares the result with
 * what the picture called for. An engine failure or a quit leaves by an exception, and the records
 * gathered so far in that call are lost with it.
 */
#include "velorin_core/gonogo.h"

#include "velorin_core/choiximagesstimora3.h"
#include "velorin_core/constants.h"

#include <stdexcept>

#include <spdlog/spdlog.h>

using nlohmann::ordered_json;
using namespace constants;

namespace gonogo {

namespace {

// Without a vo the colour alone decides; with one, a picture of the right colour but another type
// is not a target.
bool is_target(const Variant& variant, const Picture& picture) {
    return picture.colour == variant.bg && (!variant.vo || picture.type == *variant.vo);
}

// When the variant has no vo the "type" key is left out, not set to null.
void add_target(ordered_json& record, const Variant& variant) {
    record["color"] = variant.bg;
    if (variant.vo)
        record["type"] = *variant.vo;
}

// Only a release, a hold or an early release can be judged; anything else is the engine's
// failure.
void check_judgeable(int result, const Picture& picture) {
    if (result != GOOD && result != NON_REPONSE && result != FAUSSE_REPONSE) {
        SPDLOG_ERROR("the trial with {} ended with the engine result {}", picture.path, result);
        throw std::runtime_error(TEST_FAILURE);
    }
}

int run_trial(Engine& engine, ordered_json& record, const Picture& picture, std::uint32_t twait1, std::uint32_t twait2,
              const std::string& click_slide) {
    const int result = executeOneTest(engine, twait1, twait2, IMG_DIR() + picture.path, click_slide);
    // Must directly follow the trial, before another screen uses the engine, because the response
    // time is read from the engine and not from the result.
    add_code_and_trep(record, result, engine);
    check_judgeable(result, picture);
    return result;
}

} // namespace

// Follows the order of the phase: teaching, the recall, the passed slide, then the test. The short
// consign is listed twice because it is shown in both parts. The slides for mistakes are not in
// the list, so a slide added to a display function must be added here by hand.
std::vector<std::string> slides(const Variant& variant) {
    std::vector<std::string> shown =
        constants::slides({variant.title, variant.consign_intro, variant.consign_rule, "cliquezacesignal1",
                           "cliquezacesignal2", "cliquezacesignal3", "ecranresteblanc", variant.demo_1, variant.demo_2,
                           variant.demo_3, variant.demo_rule, "relachezsignal1", "relachezsignal2", "relachezsignal3"});
    shown.push_back(slide_file(variant.short_consign_file));
    shown.push_back(slide("faireunessai"));
    shown.push_back(slide(variant.passed));
    shown.push_back(slide(variant.test_opening));
    shown.push_back(slide_file(variant.short_consign_file));
    shown.push_back(slide(variant.test_closing));
    return shown;
}

void display_apprentissage_title(Engine& engine, const Variant& variant) {
    displayUntilButtonClicked(engine, slide(variant.title), WHITE_BUTTON_NEXT());
}

void display_short_consign(Engine& engine, const Variant& variant) {
    displayUntilButtonClicked(engine, slide_file(variant.short_consign_file), BLUE_BUTTON_NEXT());
    displayUntilButtonClicked(engine, slide("faireunessai"), BLUE_BUTTON_NEXT());
}

// The button passed with each slide also picks its background: the white one gives dark blue, the
// blue one white. Swapping buttons therefore changes how the slide looks.
void display_consign(Engine& engine, const Variant& variant) {
    displayUntilButtonClicked(engine, slide(variant.consign_intro), WHITE_BUTTON_NEXT());
    displayUntilButtonClicked(engine, slide(variant.consign_rule), BLUE_BUTTON_NEXT());
    display_3_in_1s(engine, slide("cliquezacesignal1"), slide("cliquezacesignal2"), slide("cliquezacesignal3"));
    displayUntilButtonClicked(engine, slide("ecranresteblanc"), WHITE_BUTTON_NEXT());
    display_3_in_1s(engine, slide(variant.demo_1), slide(variant.demo_2), slide(variant.demo_3));
    displayUntilButtonClicked(engine, slide(variant.demo_rule), WHITE_BUTTON_NEXT());
    display_3_in_1s(engine, slide("relachezsignal1"), slide("relachezsignal2"), slide("relachezsignal3"));
    display_short_consign(engine, variant);
}

TestA::Attempt un_apprentissage(Engine& engine, const Variant& variant) {
    TestA::Attempt attempt;
    for (const Picture& picture : variant.learning_pictures()) {
        const std::uint32_t twait1 = TestA::learning_foreperiod_ms();
        const std::uint32_t twait2 = setting_ms("twait2");
        ordered_json record;
        record["img"] = picture;
        add_target(record, variant);
        add_twait2_and_img_path(record, twait2, picture.path);
        record["twait1"] = twait1;
        // Written before the trial to fix the key's place: the ordered record keeps "correct"
        // ahead of "code" and "trep", and a later true replaces only the value.
        record["correct"] = false;
        const int result = run_trial(engine, record, picture, twait1, twait2, CLICK_VIOLET_FILE());
        const bool target = is_target(variant, picture);
        // A target calls for GOOD and a non-target for NON_REPONSE; the error is the other of the
        // two. FAUSSE_REPONSE equals neither and is handled apart, so one trial adds at most one
        // failure.
        const int expected = target ? GOOD : NON_REPONSE;
        const int error = target ? NON_REPONSE : GOOD;
        if (result == expected)
            record["correct"] = true;
        // No response means the patient is still holding, rightly or not, so the release is
        // awaited before a feedback slide or the next picture.
        if (result == NON_REPONSE)
            displayImageUntilUnClicked(engine, DECLICK_VIOLET_FILE());
        if (result == error) {
            ++attempt.failures;
            displayUntilButtonClicked(engine, slide(target ? variant.missed_target : variant.released_non_target),
                                      GOLDEN_BUTTON_NEXT());
        }
        if (result == FAUSSE_REPONSE) {
            ++attempt.failures;
            displayUntilButtonClicked(engine, slide("oopsrelachetroptot"), GOLDEN_BUTTON_NEXT());
        }
        attempt.records.push_back(std::move(record));
    }
    return attempt;
}

TestA::Learning apprentissage(Engine& engine, const Variant& variant) {
    display_apprentissage_title(engine, variant);
    display_consign(engine, variant);
    // The first callback runs one full attempt, the second the teaching between attempts. Both
    // capture the engine and the variant by reference and are valid only during this call.
    return TestA::attempt_loop(
        engine, [&] { return un_apprentissage(engine, variant); },
        [&](int attempts_run) {
            // After a first failure the rule is recalled; after a second it is taught again.
            if (attempts_run == 1)
                display_short_consign(engine, variant);
            else
                display_consign(engine, variant);
        },
        variant.passed);
}

// The record must already hold "twait1" and "twait2" in milliseconds: the trial's times are read
// back from it, so what is stored is what was run.
ordered_json run_one_test(Engine& engine, const Variant& variant, const Picture& picture, ordered_json record) {
    const int result = run_trial(engine, record, picture, record["twait1"].get<std::uint32_t>(),
                                 record["twait2"].get<std::uint32_t>(), CLICK_BLEU_FILE());
    if (result == NON_REPONSE)
        displayImageUntilUnClicked(engine, DECLICK_BLEU_FIlE());
    // An early release matches neither expected value and is therefore false for targets and
    // non-targets alike. No slide tells the patient about a mistake here, unlike in learning.
    record["correct"] = result == (is_target(variant, picture) ? GOOD : NON_REPONSE);
    return record;
}

ordered_json test(Engine& engine, const Variant& variant) {
    displayUntilButtonClicked(engine, slide(variant.test_opening), WHITE_BUTTON_NEXT());
    displayUntilButtonClicked(engine, slide_file(variant.short_consign_file), BLUE_BUTTON_NEXT());
    ordered_json records = ordered_json::array();
    // The whole order is drawn once, before the first trial, and the pictures are then shown in
    // that order.
    for (const choiximagesstimora3::TestItem& item :
         choiximagesstimora3::randomtest(variant.test, variant.demand, Categories::CatImages())) {
        ordered_json record;
        // The item carries its foreperiod in seconds, while "twait1" below holds the milliseconds
        // given to the engine.
        record["img"] = item;
        add_twait2_and_img_path(record, setting_ms("twait2"), item.picture.path);
        record["twait1"] = TestA::test_foreperiod_ms(item.foreperiod);
        add_target(record, variant);
        records.push_back(run_one_test(engine, variant, item.picture, std::move(record)));
    }
    displayUntilButtonClicked(engine, slide(variant.test_closing), WHITE_BUTTON_NEXT());
    return records;
}

} // namespace gonogo
