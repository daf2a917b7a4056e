// The timed go/no-go trial (executeOneTest, responseTimeMS) played by a patient whose hand
// is an XTest script on a helper thread. Start image red, stimulus green, white in between.

#include "tests/engine/EngineTest.h"

#include "engine/src/clock.h"

#include <X11/keysym.h>

#include <algorithm>
#include <cmath>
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
constexpr std::int64_t HALF_FRAME_US = 8333;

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

class TrialScreen : public EngineTest {
public:
    void SetUp() override {
        EngineTest::SetUp();
        // The last frame before the trial is blue; the trial's background is white.
        engine.displayColor(0, 0, 255, 255);
        engine.setBackgroundColor(255, 255, 255, 255);
    }
};

class Trial : public TrialScreen, public testing::WithParamInterface<TrialCase> {};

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
        // The response time is the release's stamp minus the stimulus's onset, both in
        // microseconds, rounded once. How close the release's stamp comes to the injection is
        // measured by Releases/ResponseTime below and bench/engine_timing. A time counted from
        // the press or from the foreperiod's start would hold the whole foreperiod on top.
        const std::int64_t measured_us = StimoraProbe::releaseUs(engine) - StimoraProbe::stimulusUs(engine);
        EXPECT_EQ(engine.responseTimeMS(), std::lround(static_cast<double>(measured_us) / 1000.0));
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
        // The stimulus is asked for early by what a present takes, so that it appears at the
        // foreperiod's end; never by more than half a 60 Hz frame.
        EXPECT_GE(StimoraProbe::stimulusUs(engine) - StimoraProbe::pressUs(engine),
                  std::int64_t{trial.twait_before} * 1000 - HALF_FRAME_US);
    }
    EXPECT_EQ(screenPixel(PROBE_X, PROBE_Y), trial.shown_after);
    if (trial.shown_after == WHITE) {
        EXPECT_EQ(screenPixel(width() - 1, height() - 1), WHITE) << "the whole window is white";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Trial, testing::ValuesIn(TRIALS),
                         [](const auto& info) { return std::string(info.param.name); });

using TrialQueue = TrialScreen;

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

// The response time against the patient's true delay: the release injected a set time after
// the stimulus showed, stamped on the engine's clock just before the injection. The input
// thread stamps a release once it has arrived, never before it was injected, and the record's
// whole milliseconds are the true delay rounded, give or take the release's way through the X
// server. A loaded machine can hold that way up by milliseconds, and only ever later (seen: a
// median 2.5 ms late beside other test programs), so the trial that met no hold-up, the one
// with the smallest error, is held to the rounding. SDL's timestamps alone are
// whole-millisecond ticks taken when the loop pumps, brought onto the engine's clock: within a
// few milliseconds either way, and later whenever a loaded machine holds the loop up.
struct ReleaseCase {
    const char* name;
    bool input_thread;
    std::uint32_t delay_ms;
    double best_tolerance_ms; // for the trial with the smallest error
    const char* timing;       // part of releaseTiming()
};

void PrintTo(const ReleaseCase& release, std::ostream* out) { *out << release.name; }

const ReleaseCase RELEASES[] = {
    {"InputThreadAfter37ms", true, 37, 1.0, "input thread"},
    {"InputThreadAfter251ms", true, 251, 1.0, "input thread"},
    {"SdlTimestampsAfter37ms", false, 37, 8.0, "SDL's event timestamps"},
    {"SdlTimestampsAfter251ms", false, 251, 8.0, "SDL's event timestamps"},
};

class ResponseTime : public TrialScreen, public testing::WithParamInterface<ReleaseCase> {};

TEST_P(ResponseTime, IsThePatientsDelayToTheRounding) {
    const ReleaseCase& release = GetParam();
    if (!release.input_thread) {
        StimoraProbe::stopReleaseStamps(engine);
    }
    EXPECT_NE(engine.releaseTiming().find(release.timing), std::string::npos) << engine.releaseTiming();
    constexpr int TRIALS = 5;
    std::vector<double> errors_ms;
    for (int trial = 0; trial < TRIALS; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        holdLeft();
        std::int64_t injected_us = 0;
        InputScript patient(screen().display);
        patient.whenScreen(PROBE_X, PROBE_Y, GREEN, release.delay_ms, [&](test_support::XInput& hand) {
            injected_us = engine_clock::now_us();
            hand.releaseButton(test_support::LEFT_BUTTON);
        });
        patient.start();
        ASSERT_EQ(engine.executeOneTest(100, 3000, fixture("green_4x3.svg"), fixture("red_4x3.svg"), 0), GOOD);
        patient.finish();
        const double true_delay_ms = static_cast<double>(injected_us - StimoraProbe::stimulusUs(engine)) / 1000.0;
        errors_ms.push_back(engine.responseTimeMS() - true_delay_ms);
        if (release.input_thread) {
            EXPECT_GE(StimoraProbe::releaseUs(engine), injected_us) << "stamped before it was injected";
        }
    }
    EXPECT_NEAR(*std::min_element(errors_ms.begin(), errors_ms.end()), 0.0, release.best_tolerance_ms);
}

INSTANTIATE_TEST_SUITE_P(Releases, ResponseTime, testing::ValuesIn(RELEASES),
                         [](const auto& info) { return std::string(info.param.name); });

// When the stimulus is asked for. On a synchronised display it appears at the first vertical
// blank after the request, so the request goes in the frame before the blank nearest the
// foreperiod's end; elsewhere it appears when its present returns, so the request comes as
// much before the end as the shortest recent present took.
struct ForeperiodCase {
    const char* name;
    StimoraProbe::Foreperiod state;
    std::int64_t asked_us;
};

void PrintTo(const ForeperiodCase& foreperiod, std::ostream* out) { *out << foreperiod.name; }

const ForeperiodCase FOREPERIODS[] = {
    // The end at 503 000 us is nearest the 30th blank after the white screen's, 500 010.
    {"SynchronisedBlankNearestTheEnd", {0, 3000, 500, 16667, {5000, 0, 0}}, 29 * 16667 + 16667 / 4},
    // 30 000 us is half-way between the blanks at 20 000 and 40 000: it goes to the later one.
    {"SynchronisedHalfWayGoesLater", {0, 0, 30, 20000, {0, 0, 0}}, 20000 + 20000 / 4},
    // Whatever the foreperiod, the earliest blank is the one after the white screen's.
    {"SynchronisedZeroForeperiod", {1000, 4000, 0, 16667, {0, 0, 0}}, 1000 + 16667 / 4},
    {"UnsynchronisedShortestPresent", {0, 10000, 300, 0, {7000, 4000, 9000}}, 10000 + 300000 - 4000},
    {"UnsynchronisedNoPresentTimedYet", {0, 10000, 300, 0, {0, 0, 0}}, 10000 + 300000},
    {"UnsynchronisedNeverBeforeThePress", {0, 10000, 2, 0, {7000, 0, 0}}, 10000},
};

class Foreperiod : public testing::TestWithParam<ForeperiodCase> {};

TEST_P(Foreperiod, TheStimulusIsAskedForSoThatItAppearsAtItsEnd) {
    EXPECT_EQ(StimoraProbe::askForStimulusAt(GetParam().state), GetParam().asked_us);
}

INSTANTIATE_TEST_SUITE_P(ForeperiodCases, Foreperiod, testing::ValuesIn(FOREPERIODS),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace engine_test
