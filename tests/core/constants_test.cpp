// The engine-call wrappers (background colours, quit screen, the same step again on
// resume) and the protocol settings.

#include "tests/core/ProtocolFolder.h"
#include "tests/core/ScriptedEngine.h"
#include "velorin_core/choiximagesstimora3.h"
#include "velorin_core/constants.h"
#include "velorin_core/json_text.h"

#include <cstdlib>
#include <functional>

#include <gtest/gtest.h>

using namespace constants;
using Screens = std::vector<std::string>;

namespace {

// Calls the wrappers on a scripted engine and compares its log. The order of the members matters:
// the engine keeps a reference to the script, so the script is built before it and destroyed after
// it, and the protocol folder is in place before both.
class Wrappers : public ::testing::Test {
protected:
    ProtocolFolder folder;
    Script script;
    ScriptedEngine engine{script};
};

// White, blue and golden next buttons bring dark blue, white and beige. The home button and the
// timed slide that follow are still on beige, left by the third call, while the release slide sets
// white itself. Reordering the calls therefore changes the expected lines.
TEST_F(Wrappers, NextButtonsSetTheirBackgroundAndOtherButtonsKeepTheCurrentOne) {
    displayUntilButtonClicked(engine, slide("s1"), WHITE_BUTTON_NEXT());
    displayUntilButtonClicked(engine, slide("s2"), BLUE_BUTTON_NEXT());
    displayUntilButtonClicked(engine, slide("s3"), GOLDEN_BUTTON_NEXT());
    displayUntilButtonClicked(engine, slide("s4"), BUTTON_ACCUEIL(), 10);
    displayImageFor(engine, slide("s5"), 250);
    displayImageUntilUnClicked(engine, slide("s6"));
    EXPECT_EQ(script.screens, (Screens{
                                  "button slides/s1.svg next-blanc on dark-blue",
                                  "button slides/s2.svg next-bleu on white",
                                  "button slides/s3.svg next-dore on beige",
                                  "button slides/s4.svg accueil on beige timeout 10",
                                  "timed slides/s5.svg 250 on beige",
                                  "release slides/s6.svg on white",
                              }));
}

// The scripted engine's background starts as "unset", so "on white" on the very first line shows
// that the instruction sets its colour before its first slide.
TEST_F(Wrappers, ThreeSlideInstructionResumedOnItsFirstSlideShowsItAgainInFull) {
    // Each showing uses up one code and later ones get GOOD: the first showing of a.svg is
    // escaped, the second runs its full 1500 ms and the instruction goes on to b and c.
    script.slide_codes["slides/a.svg"] = {USER_ASK_QUIT};
    script.quit_choices = {USER_CANCEL_QUIT};
    display_3_in_1s(engine, slide("a"), slide("b"), slide("c"), BLUE_BUTTON_NEXT());
    EXPECT_EQ(script.screens, (Screens{
                                  "timed slides/a.svg 1500 on white",
                                  QUIT_SCREEN,
                                  "timed slides/a.svg 1500 on white",
                                  "timed slides/b.svg 400 on white",
                                  "button slides/c.svg next-bleu on white",
                              }));
}

TEST_F(Wrappers, TrialResumedRunsAgainWithTheSamePictureAndTimesAndReturnsTheLastResult) {
    // Exactly three outcomes for three runs: a fourth run would fail the test, since play() has
    // nothing left to give.
    script.patient = play({{USER_ASK_QUIT}, {USER_ASK_QUIT}, {FAUSSE_REPONSE, 120}});
    script.quit_choices = {USER_CANCEL_QUIT, USER_CANCEL_QUIT};
    // A colour no wrapper uses, so that "on white" in each trial line can only come from the trial
    // wrapper setting it.
    engine.setBackgroundColor(1, 2, 3, 4);
    EXPECT_EQ(executeOneTest(engine, 1234, 3000, IMG_DIR() + "p.svg", CLICK_BLEU_FILE()), FAUSSE_REPONSE);
    // The time is read from the engine after the call, so it has to belong to the third run, the
    // one whose code was returned.
    EXPECT_EQ(engine.responseTimeMS(), 120);
    const std::string trial = "trial 1234/3000 slides/clic.svg 500 on white";
    EXPECT_EQ(script.screens, (Screens{trial, QUIT_SCREEN, trial, QUIT_SCREEN, trial}));
    EXPECT_EQ(script.pictures, (std::vector<std::string>(3, "p.svg")));
}

TEST_F(Wrappers, HomeAndQuitReleaseTheEngineBeforeTheirSignal) {
    script.slide_codes["slides/s.svg"] = {USER_ASK_QUIT, USER_ASK_QUIT};
    script.quit_choices = {USER_CONFIRM_QUIT, USER_CONFIRM_QUIT_ALL};
    try {
        displayImageUntilUnClicked(engine, slide("s"));
        // Reached only if the wrapper returns normally. An exception of another type is not caught
        // here and fails the test as well.
        FAIL() << "no signal";
    } catch (const UserGoToAccueil& home) {
        EXPECT_STREQ(home.what(), "Go to accueil");
    }
    // "cleanup" is already the last line of the log when the signal is caught, so the caller has
    // no engine left to release.
    EXPECT_EQ(script.screens, (Screens{"release slides/s.svg on white", QUIT_SCREEN, "cleanup"}));

    Script second;
    second.slide_codes["slides/s.svg"] = {USER_ASK_QUIT};
    second.quit_choices = {USER_CONFIRM_QUIT_ALL};
    // The first engine has been released by the first signal, so the second choice gets a script
    // and an engine of its own, with a count of cleanups starting at 0.
    ScriptedEngine other{second};
    try {
        displayUntilButtonClicked(other, slide("s"), WHITE_BUTTON_NEXT());
        FAIL() << "no signal";
    } catch (const UserQuitted& quit) {
        EXPECT_STREQ(quit.what(), "User quitted");
    }
    EXPECT_EQ(second.cleanups, 1);
}

TEST_F(Wrappers, AQuitScreenEndedWithoutAChoiceNeverCountsTheStepAsDone) {
    script.patient = play({{USER_ASK_QUIT}});
    // GOOD is also the code of a successful trial. Were it passed on from the quit screen, the
    // escaped trial would be taken for a right answer.
    script.quit_choices = {GOOD};
    EXPECT_EQ(failure_of([&] { executeOneTest(engine, 10, 20, IMG_DIR() + "p.svg", CLICK_BLEU_FILE()); }),
              TEST_FAILURE);
    // No second trial and no "cleanup" line: on this path the wrapper throws without releasing the
    // engine, which is left to its caller.
    EXPECT_EQ(script.screens, (Screens{"trial 10/20 slides/clic.svg 500 on white", QUIT_SCREEN}));
}

TEST_F(Wrappers, ATimedSlideThatCannotBeShownStopsWithProgramFailure) {
    script.slide_codes["slides/missing.svg"] = {PROGRAM_FAILURE};
    // The inner catch checks the message and rethrows, so that the outer macro can still check
    // that something was thrown and of which type.
    EXPECT_THROW(
        {
            try {
                displayImageFor(engine, slide("missing"), 1500);
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Program Failure");
                throw;
            }
        },
        std::runtime_error);
    // Slides with a button and release slides end on any code but Escape: neither stops nor
    // asks the patient to quit.
    script.screens.clear();
    // One code for each of the two calls below. With a single one, the release slide would get
    // GOOD and its case would prove nothing.
    script.slide_codes["slides/missing.svg"] = {PROGRAM_FAILURE, PROGRAM_FAILURE};
    EXPECT_NO_THROW(displayUntilButtonClicked(engine, slide("missing"), WHITE_BUTTON_NEXT()));
    EXPECT_NO_THROW(displayImageUntilUnClicked(engine, slide("missing")));
    EXPECT_EQ(script.screens,
              (Screens{"button slides/missing.svg next-blanc on dark-blue", "release slides/missing.svg on white"}));
}

TEST(ResponseCodes, OnlyTheThreeTrialOutcomesHaveAText) {
    // The expected values are JSON because a code without a text gives null, which differs from an
    // empty string.
    const std::vector<std::pair<int, nlohmann::ordered_json>> cases = {{GOOD, "OK"},
                                                                       {NON_REPONSE, "NR"},
                                                                       {FAUSSE_REPONSE, "FR"},
                                                                       {PROGRAM_FAILURE, nullptr},
                                                                       {USER_ASK_QUIT, nullptr},
                                                                       {USER_CANCEL_QUIT, nullptr},
                                                                       {USER_CONFIRM_QUIT, nullptr},
                                                                       {USER_CONFIRM_QUIT_ALL, nullptr},
                                                                       {3, nullptr}};
    for (const auto& [code, text] : cases)
        EXPECT_EQ(response_code_to_string(code), text) << code;
}

class Settings : public ::testing::Test {
protected:
    // Made anew for each test, so a test may replace the settings or write files in the folder
    // without touching the next one.
    ProtocolFolder folder;
};

TEST_F(Settings, AMissingOrUnusableMemberFailsAtItsUseNamingIt) {
    auto settings = fixed_settings();
    settings.erase("twait2");
    settings["click_wait_time"] = 2.5;
    settings["tmin"] = "1";
    settings["tt1_min"] = -1;
    settings["tlongmin"] = 9;
    // 4294967.296 s is 4294967296 ms, which is 2^32 and one more than 32 bits can hold;
    // 4294967.295 s, used for "tshortmax", is the largest value accepted.
    settings["tt1_max"] = 4294967.296; // its milliseconds would not fit the engine's 32 bits
    settings["tshortmax"] = 4294967.295;
    // Loading succeeds with all these bad members: each is checked only when it is asked for, so a
    // bad setting does not stop code that never reads it.
    use_settings(folder.path(), settings);
    // Each failure is a fragment to be found in the message. In the "long" case both values are
    // valid alone; it is the draw that refuses a lower bound of 9 above the upper bound of 0.7506.
    const struct {
        std::function<void()> use;
        std::string failure;
    } cases[] = {
        {[] { setting_ms("twait2"); }, "\"twait2\" is missing from"},
        {[] { setting_ms("click_wait_time"); }, "\"click_wait_time\" must be a whole number"},
        {[] { setting_seconds("tmin"); }, "\"tmin\""},
        {[] { setting_seconds("tt1_min"); }, "\"tt1_min\" must be"},
        {[] { choiximagesstimora3::randomtime("long"); }, "\"tlongmin\" (9.000000) must not exceed \"tmax\""},
        {[] { setting_seconds("tt1_max"); }, "\"tt1_max\" must be a number of seconds from 0 to 4294967.295"},
    };
    for (const auto& c : cases) {
        const std::string failure = failure_of(c.use);
        EXPECT_NE(failure.find(c.failure), std::string::npos) << failure;
    }
    EXPECT_EQ(setting_seconds("tshortmax"), 4294967.295);
    // "tmax" was not changed above. It comes back with its fraction of a millisecond, so seconds
    // are not rounded to whole milliseconds.
    EXPECT_EQ(setting_seconds("tmax"), 0.7506);
}

TEST_F(Settings, AFileThatIsNotOneJsonObjectCannotBeLoadedAndTheFailureNamesIt) {
    const std::string bad = (folder.path() / "bad.json").string();
    // The first text is 11 characters long, so the parser meets its end at column 12. 2e808 is
    // beyond the largest double, about 1.8e308, and 600 nested arrays pass the limit of 512.
    const struct {
        std::string text;
        std::string failure;
    } cases[] = {
        {"{\"twait2\": ", "The protocol settings file " + bad + " is not valid JSON: parse error at line 1, column 12"},
        {"[1, 2]", "The protocol settings file " + bad + " must hold one JSON object"},
        {"{\"twait2\": 2e808}", "The protocol settings file " + bad + " holds a number too large to read"},
        {"{\"x\": " + std::string(600, '[') + std::string(600, ']') + "}",
         "The protocol settings file " + bad + " nests its values more than 512 levels deep"},
        {"{\"tmin\": \"\xE9\"}", "The protocol settings file " + bad + " is not valid JSON"},
    };
    for (const auto& c : cases) {
        test_helpers::write_file(bad, c.text);
        const std::string failure = failure_of([&] { load_settings(bad); });
        EXPECT_TRUE(failure.starts_with(c.failure)) << failure;
        // The last case puts an invalid byte in the file; the message must stay valid UTF-8 even
        // if the parser's own text quotes what it read.
        EXPECT_TRUE(json_text::is_utf8(failure)) << failure;
    }
    EXPECT_NE(failure_of([&] { load_settings(folder.path() / "absent.json"); }).find("absent.json"), std::string::npos);
}

TEST(ShippedSettings, HoldEveryMemberWithShortForeperiodsEndingWhereLongOnesBegin) {
    // Loads the real settings rather than a test folder's. VELORIN_ROOT must be set to the folder
    // that holds velorin_core before the tests are run.
    constants::load(std::string(std::getenv("VELORIN_ROOT")) + "/velorin_core");
    EXPECT_EQ(setting_ms("twait2"), 3000u);
    EXPECT_EQ(setting_ms("click_wait_time"), 500u);
    // Only the order of these bounds is fixed, so the values can be tuned; a range with its lower
    // bound above its upper one could not be drawn from.
    EXPECT_LE(setting_seconds("tt1_min"), setting_seconds("tt1_max"));
    EXPECT_LE(setting_seconds("tmin"), setting_seconds("tshortmax"));
    EXPECT_EQ(setting_seconds("tshortmax"), 4.5);
    EXPECT_EQ(setting_seconds("tlongmin"), 4.5);
    EXPECT_LE(setting_seconds("tlongmin"), setting_seconds("tmax"));
}

} // namespace
