/*
 * Runs the simple reaction test: a learning phase of repeated attempts, then the test proper.
 * apprentissage() shows the instructions and hands un_apprentissage() to attempt_loop(), which
 * counts attempts and decides whether the phase is passed. Learning trials draw demo pictures and
 * explain each mistake, while test() takes generated items from the test catalogue and gives no
 * correction slide. An unexpected engine result throws during learning but is recorded as a trial
 * during the test.
 */
#include "velorin_core/TestA.h"

#include "velorin_core/Categories.h"
#include "velorin_core/choiximagesstimora3.h"
#include "velorin_core/constants.h"

#include <cmath>
#include <stdexcept>

#include <spdlog/spdlog.h>

using nlohmann::ordered_json;
using namespace constants;

namespace TestA {

// The caller supplies the trials and the repeated instructions; this loop owns only the counting
// and the shared slides. With failures of 2 and then 1, the second attempt passes: `attempts`
// holds two arrays and `passed` is true. With 2, 3 and 2 it returns three arrays and `passed`
// stays false.
Learning attempt_loop(Engine& engine, const std::function<Attempt()>& run_attempt,
                      const std::function<void(int attempts_run)>& instruct_again, const std::string& passed_slide) {
    Learning learning;
    for (int attempts_run = 1;; ++attempts_run) {
        Attempt attempt = run_attempt();
        learning.attempts.push_back(std::move(attempt.records));
        // Judged before the attempt limit, so a good last attempt still passes.
        if (attempt.failures <= MAX_FAILURES)
            break;
        // Leaves before "revoirconsigne", which would announce another attempt that never comes.
        if (attempts_run == MAX_ATTEMPTS)
            return learning;
        displayUntilButtonClicked(engine, slide("revoirconsigne"), GOLDEN_BUTTON_NEXT());
        instruct_again(attempts_run);
    }
    displayUntilButtonClicked(engine, slide(passed_slide), WHITE_BUTTON_NEXT());
    learning.passed = true;
    return learning;
}

// For example, a draw of 2.3456 s gives 2345.6 and so 2346 ms; test_foreperiod_ms would give 2345
// for the same seconds.
std::uint32_t learning_foreperiod_ms() {
    // std::nearbyint rounds in the default mode, to nearest with ties to even.
    return static_cast<std::uint32_t>(
        std::nearbyint(choiximagesstimora3::uniform_between("tt1_min", "tt1_max") * 1000));
}

// The cast drops the fraction. `seconds` must not be negative, nor so large that the product
// leaves the 32-bit range: such a conversion is undefined in C++.
std::uint32_t test_foreperiod_ms(double seconds) { return static_cast<std::uint32_t>(seconds * 1000); }

void display_apprentissage_title(Engine& engine) {
    displayUntilButtonClicked(engine, slide("DiapoTest26"), WHITE_BUTTON_NEXT());
}

void display_consign(Engine& engine) {
    displayUntilButtonClicked(engine, slide("aconsigne"), BLUE_BUTTON_NEXT());
    displayUntilButtonClicked(engine, slide("faireunessai"), BLUE_BUTTON_NEXT());
}

// Plays one picture of each kind, drawn anew for every attempt. Both a missed and an early release
// count as one failure, and the remaining trials are still played, so a completed attempt has four
// records however many fail.
Attempt un_apprentissage(Engine& engine) {
    Attempt attempt;
    for (const Picture& picture : Categories::CatDemos().tire(1, 1, 1, 1)) {
        const std::uint32_t twait1 = learning_foreperiod_ms();
        const std::uint32_t twait2 = setting_ms("twait2");
        ordered_json record;
        record["img"] = picture;
        add_twait2_and_img_path(record, twait2, picture.path);
        record["twait1"] = twait1;
        // Set before the trial so that the key takes its place after "twait1"; the assignment for
        // GOOD changes the value without moving it.
        record["correct"] = false;
        const int result = executeOneTest(engine, twait1, twait2, IMG_DIR() + picture.path, CLICK_VIOLET_FILE());
        if (result == NON_REPONSE) {
            ++attempt.failures;
            // After a missed release the button may still be down, so its release is asked for
            // before a slide that needs a fresh click.
            displayImageUntilUnClicked(engine, DECLICK_VIOLET_FILE());
            displayUntilButtonClicked(engine, slide("oopsrelacherplusvite"), WHITE_BUTTON_NEXT());
        } else if (result == FAUSSE_REPONSE) {
            ++attempt.failures;
            displayUntilButtonClicked(engine, slide("oopsrelachetroptot"), GOLDEN_BUTTON_NEXT());
        } else if (result == GOOD) {
            record["correct"] = true;
        } else {
            SPDLOG_ERROR("test A's learning trial with {} ended with the engine result {}", picture.path, result);
            // Unlike in test(), this abandons the whole phase: the attempt's records are lost with
            // the exception.
            throw std::runtime_error(TEST_FAILURE);
        }
        add_code_and_trep(record, result, engine);
        attempt.records.push_back(std::move(record));
    }
    return attempt;
}

Learning apprentissage(Engine& engine) {
    display_apprentissage_title(engine);
    display_consign(engine);
    // The lambdas capture `engine` by reference, which holds because attempt_loop calls them only
    // before it returns. The attempt count is ignored: the same instructions come back each time.
    return attempt_loop(
        engine, [&] { return un_apprentissage(engine); }, [&](int) { display_consign(engine); }, "DiapoTest30");
}

// Learning slides first, then those of the test; "aconsigne" stands twice because both parts show
// it. Keep the order in step with the calls.
std::vector<std::string> slides() {
    return constants::slides(
        {"DiapoTest26", "aconsigne", "faireunessai", "DiapoTest30", "DiapoTest35", "aconsigne", "DiapoTest38"});
}

ordered_json test(Engine& engine) {
    displayUntilButtonClicked(engine, slide("DiapoTest35"), WHITE_BUTTON_NEXT());
    displayUntilButtonClicked(engine, slide("aconsigne"), BLUE_BUTTON_NEXT());
    ordered_json records = ordered_json::array();
    // The empty second argument stands where a colour or type has no part: test A has no target.
    for (const choiximagesstimora3::TestItem& item :
         choiximagesstimora3::randomtest("A", "", Categories::CatImages())) {
        const std::uint32_t twait1 = test_foreperiod_ms(item.foreperiod);
        const std::uint32_t twait2 = setting_ms("twait2");
        ordered_json record;
        record["img"] = item;
        add_twait2_and_img_path(record, twait2, item.picture.path);
        record["twait1"] = twait1;
        // Every result is recorded, an engine failure included (as null): one lost picture
        // must not void the whole test.
        const int result = executeOneTest(engine, twait1, twait2, IMG_DIR() + item.picture.path, CLICK_BLEU_FILE());
        // No failure count and no explanation here: the patient is only asked to let go before the
        // next trial.
        if (result == NON_REPONSE)
            displayImageUntilUnClicked(engine, DECLICK_BLEU_FIlE());
        // False for every other result, so the code stored beside it is what tells a miss from an
        // engine failure.
        record["correct"] = result == GOOD;
        add_code_and_trep(record, result, engine);
        records.push_back(std::move(record));
    }
    displayUntilButtonClicked(engine, slide("DiapoTest38"), WHITE_BUTTON_NEXT());
    return records;
}

} // namespace TestA
