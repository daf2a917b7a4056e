// The timed go/no-go trial (executeOneTest, responseTimeMS) played by a patient whose hand
// is an XTest script on a helper thread. Start image red, stimulus green, white in between.

#include "tests/engine/EngineTest.h"

#include <X11/keysym.h>

#include <functional>

#include "stimora/result_codes.h"

namespace engine_test {
namespace {

using test_support::InputScript;
using test_support::Rgb;

using namespace result_codes;

// Where the start image and the stimulus are drawn at every screen size.
constexpr int PROBE_X = 10;
constexpr int PROBE_Y = 10;

struct TrialCase {
    const char* name;
    bool held_at_start;
    std::uint32_t start_image_time;
    std::uint32_t twait_before;
    std::uint32_t twait_after;
    const char* start_image;
    const char* stimulus;
    // The patient's input; `begin` is the tick taken just before the call.
    std::function<void(InputScript&, std::uint32_t begin)> patient;
    int expected_code;
    bool stimulus_shown;
    Rgb shown_after;
};

void PrintTo(const TrialCase& trial, std::ostream* out) { *out << trial.name; }

void noInput(InputScript&, std::uint32_t) {}

// Lets go `delay_ms` after the stimulus appears.
auto releaseAfterStimulus(std::uint32_t delay_ms) {
    return [delay_ms](InputScript& script, std::uint32_t) {
        script.whenScreen(PROBE_X, PROBE_Y, GREEN, delay_ms, test_support::releaseLeft());
    };
}

const TrialCase TRIALS[] = {
    {"GoodAfter40ms", true, 100, 300, 3000, "red_4x3.svg", "green_4x3.svg", releaseAfterStimulus(40), GOOD, true,
     WHITE},
    {"GoodAfter333ms", true, 100, 300, 3000, "red_4x3.svg", "green_4x3.svg", releaseAfterStimulus(333), GOOD, true,
     WHITE},
    {"NoResponse", true, 100, 200, 300, "red_4x3.svg", "green_4x3.svg", noInput, NON_REPONSE, true, GREEN},
    {"ReleaseDuringForeperiod", true, 100, 5000, 3000, "red_4x3.svg", "green_4x3.svg",
     [](InputScript& script, std::uint32_t) {
         script.whenScreen(PROBE_X, PROBE_Y, WHITE, 50, test_support::releaseLeft());
     },
     FAUSSE_REPONSE, false, WHITE},
    {"EscapeBeforeThePressOtherKeysIgnored", false, 100, 300, 3000, "red_4x3.svg", "green_4x3.svg",
     [](InputScript& script, std::uint32_t) {
         script.whenScreen(PROBE_X, PROBE_Y, RED, 50, test_support::tapKey(XK_a));
         script.whenScreen(PROBE_X, PROBE_Y, RED, 150, test_support::tapKey(XK_Escape));
     },
     USER_ASK_QUIT, false, RED},
    {"EscapeIgnoredAfterThePress", true, 100, 400, 3000, "red_4x3.svg", "green_4x3.svg",
     [](InputScript& script, std::uint32_t) {
         script.whenScreen(PROBE_X, PROBE_Y, WHITE, 30, test_support::tapKey(XK_Escape));
         script.whenScreen(PROBE_X, PROBE_Y, GREEN, 100, test_support::releaseLeft());
     },
     GOOD, true, WHITE},
    {"ReleaseDuringStartPhaseIgnored", false, 800, 200, 3000, "red_4x3.svg", "green_4x3.svg",
     [](InputScript& script, std::uint32_t begin) {
         script.at(begin + 100, test_support::pressLeft());
         script.at(begin + 200, test_support::releaseLeft());
         script.at(begin + 1100, test_support::pressLeft());
         script.whenScreen(PROBE_X, PROBE_Y, GREEN, 100, test_support::releaseLeft());
     },
     GOOD, true, WHITE},
    {"ZeroDurations", true, 0, 0, 0, "red_4x3.svg", "green_4x3.svg", noInput, NON_REPONSE, true, GREEN},
    {"MissingStartImage", true, 0, 0, 3000, "missing.svg", "green_4x3.svg", noInput, PROGRAM_FAILURE, false, BLUE},
    {"MissingStimulus", true, 0, 100, 3000, "red_4x3.svg", "missing.svg", noInput, PROGRAM_FAILURE, false, WHITE},
};

class Trial : public EngineTest, public testing::WithParamInterface<TrialCase> {
public:
    void SetUp() override {
        EngineTest::SetUp();
        // The last frame before the trial is blue; the trial's background is white.
        engine.displayColor(0, 0, 255, 255);
        engine.setBackgroundColor(255, 255, 255, 255);
    }
};

TEST_P(Trial, ReportsWhatThePatientDid) {
    const TrialCase& trial = GetParam();
    if (trial.held_at_start) {
        holdLeft();
    }
    InputScript patient(screen().display);
    const std::uint32_t begin = SDL_GetTicks();
    trial.patient(patient, begin);
    patient.start();
    testing::internal::CaptureStdout();
    const int code = engine.executeOneTest(trial.twait_before, trial.twait_after, fixture(trial.stimulus),
                                           fixture(trial.start_image), trial.start_image_time);
    const std::string printed = testing::internal::GetCapturedStdout();
    const std::vector<std::uint32_t> injected = patient.finish();

    EXPECT_EQ(code, trial.expected_code);
    EXPECT_EQ(printed, code == PROGRAM_FAILURE ? "Error in load SVG\n" : "");
    const std::uint32_t stimulus_tick = StimoraProbe::stimulusTick(engine);
    const std::uint32_t press_tick = StimoraProbe::pressTick(engine);
    EXPECT_EQ(stimulus_tick != 0, trial.stimulus_shown);
    if (code == GOOD) {
        // The response time is the release event's own timestamp minus the presentation tick,
        // exactly. The release cannot be stamped before it was injected (ticks are whole
        // milliseconds on both sides); how soon after it arrives through the X server is the
        // engine's precision, measured by bench/engine_timing, not here. A time counted from
        // the press or from the foreperiod's start would hold the whole foreperiod on top.
        EXPECT_EQ(StimoraProbe::releaseTimestamp(engine),
                  stimulus_tick + static_cast<std::uint32_t>(engine.responseTimeMS()));
        const auto injected_delay = static_cast<std::int32_t>(injected.back() - stimulus_tick);
        EXPECT_GE(engine.responseTimeMS(), injected_delay - 2);
        EXPECT_LT(engine.responseTimeMS(), injected_delay + static_cast<std::int32_t>(trial.twait_before));
    } else {
        EXPECT_EQ(engine.responseTimeMS(), -1);
    }
    if (press_tick != 0) {
        EXPECT_GT(press_tick - begin, trial.start_image_time);
    }
    if (trial.stimulus_shown) {
        EXPECT_GE(stimulus_tick - press_tick, trial.twait_before);
    }
    EXPECT_EQ(screenPixel(PROBE_X, PROBE_Y), trial.shown_after);
    if (trial.shown_after == WHITE) {
        EXPECT_EQ(screenPixel(width() - 1, height() - 1), WHITE) << "the whole window is white";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Trial, testing::ValuesIn(TRIALS),
                         [](const auto& info) { return std::string(info.param.name); });

using TrialQueue = Trial;

// The release that ended the previous screen, or an Escape, must not answer the next trial;
// a closing window, on the other hand, must still reach it.
TEST_F(TrialQueue, KeyAndMouseEventsQueuedBeforeTheCallAreDiscarded) {
    queueKey(XK_Escape);
    queueLeftClick(width() / 2, height() / 2);
    holdLeft();
    ASSERT_GE(queuedEvents(SDL_KEYUP), 1);
    EXPECT_EQ(engine.executeOneTest(0, 50, fixture("green_4x3.svg"), fixture("red_4x3.svg"), 0), NON_REPONSE);
    EXPECT_EQ(engine.responseTimeMS(), -1);
}

TEST_F(TrialQueue, AQueuedWindowCloseEndsTheTrialAtOnce) {
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    ASSERT_EQ(SDL_PushEvent(&quit), 1);
    EXPECT_EQ(engine.executeOneTest(0, 60000, fixture("green_4x3.svg"), fixture("red_4x3.svg"), 60000), NON_REPONSE);
    EXPECT_EQ(engine.responseTimeMS(), -1);
    EXPECT_EQ(screenPixel(PROBE_X, PROBE_Y), RED);
}

TEST_F(TrialQueue, TheResponseTimeOutlivesTheScreensThatFollow) {
    holdLeft();
    InputScript patient(screen().display);
    releaseAfterStimulus(60)(patient, 0);
    patient.start();
    ASSERT_EQ(engine.executeOneTest(0, 3000, fixture("green_4x3.svg"), fixture("red_4x3.svg"), 0), GOOD);
    patient.finish();
    const std::int32_t measured = engine.responseTimeMS();
    ASSERT_GE(measured, 0);
    engine.displayImageFor(fixture("red_4x3.svg"), 0);
    engine.displayUntilButtonClicked(fixture("red_4x3.svg"), fixture("button_yellow_200x80.svg"), 0);
    engine.displayImageUntilUnClicked(fixture("red_4x3.svg"), 0);
    EXPECT_EQ(engine.responseTimeMS(), measured);
}

} // namespace
} // namespace engine_test
