/*
 * Plays the explanatory slides, then repeats one practice trial until the engine reports GOOD,
 * keeping a record of each attempt. The picture comes from a list that load() fills once and every
 * later run shares, so load() must come before run_prealable() or PREALABLE_IMG_TEST(). An engine
 * result other than the three expected ones ends the run with an exception, and the records
 * gathered so far go with it.
 */
#include "velorin_core/Prealable.h"

#include "velorin_core/constants.h"

#include <stdexcept>

#include <spdlog/spdlog.h>

using nlohmann::ordered_json;
using namespace constants;

namespace Prealable {

namespace {

// The one list behind load(), liste_essai() and picture(), created empty on first use.
std::vector<Picture>& drawn() {
    static std::vector<Picture> pictures;
    return pictures;
}

// Turns a forgotten load() into a clear error, since front() on an empty vector is undefined
// behaviour.
const Picture& picture() {
    if (drawn().empty())
        throw std::runtime_error("the pre-test picture is not drawn: Prealable::load must run at start-up");
    return drawn().front();
}

void slide_with_button(Engine& engine, const std::string& name, const std::string& button) {
    displayUntilButtonClicked(engine, slide(name), button, SLIDES_TIMEOUT);
}

} // namespace

// The draw finishes before the assignment, so if tire() throws, the earlier list stays as it was.
void load() { drawn() = Categories::CatDemos().tire(1, 1, 1, 1); }

const std::vector<Picture>& liste_essai() { return drawn(); }

std::string PREALABLE_IMG_TEST() { return IMG_DIR() + picture().path; }

// Must follow the order of the calls in run_prealable: each display_3_in_1s counts as three slides
// here, and the "oops" slides are absent because they appear only after a failure.
std::vector<std::string> slides() {
    return constants::slides({"DiapoTest9", "DiapoTest10", "DiapoTest11", "cliquezacesignal1", "cliquezacesignal2",
                              "cliquezacesignal3", "ecranresteblanc", "DiapoTest16", "DiapoTest17", "DiapoTest18",
                              "aconsigne", "DiapoTest20", "DiapoTest22"});
}

ordered_json run_prealable(Engine& engine) {
    slide_with_button(engine, "DiapoTest9", WHITE_BUTTON_NEXT());
    slide_with_button(engine, "DiapoTest10", WHITE_BUTTON_NEXT());
    slide_with_button(engine, "DiapoTest11", BLUE_BUTTON_NEXT());
    display_3_in_1s(engine, slide("cliquezacesignal1"), slide("cliquezacesignal2"), slide("cliquezacesignal3"));
    slide_with_button(engine, "ecranresteblanc", WHITE_BUTTON_NEXT());
    display_3_in_1s(engine, slide("DiapoTest16"), slide("DiapoTest17"), slide("DiapoTest18"));
    slide_with_button(engine, "aconsigne", BLUE_BUTTON_NEXT());
    slide_with_button(engine, "DiapoTest20", BLUE_BUTTON_NEXT());

    ordered_json records = ordered_json::array();
    // There is no limit on attempts: only GOOD or an exception leaves the loop, and the same
    // picture returns each time.
    for (;;) {
        const std::uint32_t twait2 = setting_ms("twait2");
        ordered_json record;
        record["img"] = picture();
        add_twait2_and_img_path(record, twait2, picture().path);
        record["twait1"] = FOREPERIOD_MS;
        const int result = executeOneTest(engine, FOREPERIOD_MS, twait2, PREALABLE_IMG_TEST(), CLICK_BLEU_FILE());
        record["correct"] = result == GOOD;
        add_code_and_trep(record, result, engine);
        // Stored before the result is judged, so failed attempts stay in the list too. Two late
        // releases and then a good one give three records.
        records.push_back(std::move(record));
        if (result == GOOD)
            break;
        // A missed release brings the instructions back before the next attempt; a release that
        // came too early gets its own slide only.
        if (result == NON_REPONSE) {
            slide_with_button(engine, "oopsrelacherplusvite", WHITE_BUTTON_NEXT());
            slide_with_button(engine, "aconsigne", WHITE_BUTTON_NEXT());
        } else if (result == FAUSSE_REPONSE) {
            slide_with_button(engine, "oopsrelachetroptot", GOLDEN_BUTTON_NEXT());
        } else {
            SPDLOG_ERROR("the pre-test's trial with {} ended with the engine result {}", PREALABLE_IMG_TEST(), result);
            throw std::runtime_error(TEST_FAILURE);
        }
    }
    slide_with_button(engine, "DiapoTest22", WHITE_BUTTON_NEXT());
    return records;
}

} // namespace Prealable
