// A battery cut short, by the window closing on the quit screen or by a termination signal
// at any screen, ends with the engine released and never stores the interrupted step as an
// answer.

#include "tests/core/BatteryPatient.h"
#include "tests/core/ProtocolFolder.h"
#include "tests/core/ScriptedEngine.h"
#include "velorin_core/TestRunner.h"
#include "velorin_core/constants.h"
#include "velorin_core/termination.h"

#include <csignal>
#include <functional>
#include <set>

#include <gtest/gtest.h>

using namespace constants;
using nlohmann::ordered_json;

namespace {

ordered_json form() {
    return {{"clinicien", "dr.house@clinique.fr"},
            {"velorin_version", "1.0.0"},
            {"nom", "François"},
            {"prenom", "Hélène"},
            {"date_naissance", "03/1960"},
            {"mode", "presentiel"},
            {"version", "expert-v1"}};
}

// The keys of the patient record under which trial records are stored.
std::set<std::string> keys_with_trials(const ordered_json& record) {
    std::set<std::string> keys;
    for (const auto& [key, value] : record.items())
        if (value.is_array() && value.dump().find("\"img_path\"") != std::string::npos)
            keys.insert(key);
    return keys;
}

class Interruption : public ::testing::Test {
protected:
    void SetUp() override {
        runner.prepare_patient(form());
        // The patient answers rightly: releases for targets, holds for the others.
        script.patient = [this](const std::string& picture) {
            const std::string phase = running_phase(*runner.record());
            if (interrupt_trial && interrupt_trial(phase, picture)) {
                interrupted_picture = picture;
                return interrupted_outcome;
            }
            return is_target(runner, phase, picture) ? Outcome{GOOD, 310} : Outcome{NON_REPONSE, -1};
        };
    }
    void TearDown() override { termination::clear(); }

    // The battery ended with the engine released once; the phases done before test B's test
    // proper are kept, and nothing of the test proper, whose trial was interrupted.
    void expect_released_and_not_recorded() {
        EXPECT_EQ(script.engines_made, 1);
        EXPECT_EQ(script.cleanups, 1);
        EXPECT_EQ(script.engines_alive, 0);
        EXPECT_FALSE(runner.engine_open());
        EXPECT_EQ(keys_with_trials(*runner.record()),
                  (std::set<std::string>{"prealable", "apprentissageA", "testA", "apprentissageB"}));
        EXPECT_FALSE(runner.record()->contains("testB"));
    }

    // The first trial of test B's test proper whose picture is not a target: a hold there
    // would be a correct answer.
    bool first_test_b_non_target(const std::string& phase, const std::string& picture) const {
        return phase == "B" && runner.record()->contains("apprentissageB") && !is_target(runner, phase, picture) &&
               interrupted_picture.empty();
    }

    ProtocolFolder folder;
    test_helpers::TempDir data;
    Script script;
    TestRunner runner{data.path(), "1.0", script.factory()};
    std::function<bool(const std::string& phase, const std::string& picture)> interrupt_trial;
    Outcome interrupted_outcome;
    std::string interrupted_picture;
};

// The engine answers a window closed on the quit screen as its quit button: the battery
// ends as by "Quitter", and the trial that Escape interrupted is not stored, though a hold
// (what a trial reports when cut short) would have been right for its picture.
TEST_F(Interruption, AWindowClosedOnTheQuitScreenEndsTheBatteryAsQuitter) {
    interrupt_trial = [this](const std::string& phase, const std::string& picture) {
        return first_test_b_non_target(phase, picture);
    };
    interrupted_outcome = {USER_ASK_QUIT, -1};
    script.quit_choices = {USER_CONFIRM_QUIT_ALL};
    EXPECT_THROW(runner.start_test(), UserQuitted);
    ASSERT_FALSE(interrupted_picture.empty());
    expect_released_and_not_recorded();
}

// Whatever a quit screen answers besides its three choices, the interrupted trial is not
// taken as answered: the battery stops with the protocol's failure.
TEST_F(Interruption, AQuitScreenEndedWithoutAChoiceStopsTheBattery) {
    for (const int answer : {GOOD, PROGRAM_FAILURE, NON_REPONSE}) {
        SCOPED_TRACE(answer);
        Script other;
        TestRunner battery{data.path(), "1.0", other.factory()};
        battery.prepare_patient(form());
        other.patient = play({{USER_ASK_QUIT, -1}});
        other.quit_choices = {answer};
        try {
            battery.start_test();
            ADD_FAILURE() << "the battery went on";
        } catch (const std::runtime_error& failure) {
            EXPECT_STREQ(failure.what(), TEST_FAILURE);
        }
        EXPECT_EQ(other.cleanups, 1);
        EXPECT_EQ(other.engines_alive, 0);
        EXPECT_FALSE(battery.record()->contains("prealable"));
    }
}

// A termination signal ends the screen or trial that is up (the engine answers as for a
// closed window); the battery then ends with Terminated, the engine released, whichever
// screen it was.
TEST_F(Interruption, ATerminationRequestEndsTheBatteryAtAnyScreen) {
    interrupt_trial = [this](const std::string& phase, const std::string& picture) {
        if (!first_test_b_non_target(phase, picture))
            return false;
        termination::request(SIGTERM);
        return true;
    };
    interrupted_outcome = {NON_REPONSE, -1};
    try {
        runner.start_test();
        FAIL() << "the battery went on";
    } catch (const termination::Terminated& ended) {
        EXPECT_EQ(ended.signal_number, SIGTERM);
        EXPECT_STREQ(ended.what(), "Ended by SIGTERM");
    }
    ASSERT_FALSE(interrupted_picture.empty());
    expect_released_and_not_recorded();

    // A slide, and the quit screen (whose close the engine answers as the quit button).
    const struct {
        const char* name;
        const char* screen;
        int signal;
        std::deque<int> quit_choices;
    } cases[] = {
        {"slide with a button", "button slides/DiapoTest10.svg", SIGINT, {}},
        {"quit screen", "quit ", SIGTERM, {USER_CONFIRM_QUIT_ALL}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        termination::clear();
        Script other;
        TestRunner battery{data.path(), "1.0", other.factory()};
        battery.prepare_patient(form());
        other.slide_codes["slides/DiapoTest10.svg"] = {c.quit_choices.empty() ? GOOD : USER_ASK_QUIT};
        other.quit_choices = c.quit_choices;
        other.on_screen = [&](const std::string& screen) {
            if (screen.starts_with(c.screen))
                termination::request(c.signal);
        };
        try {
            battery.start_test();
            ADD_FAILURE() << "the battery went on";
        } catch (const termination::Terminated& ended) {
            EXPECT_EQ(ended.signal_number, c.signal);
        }
        EXPECT_EQ(other.cleanups, 1);
        EXPECT_EQ(other.engines_alive, 0);
        EXPECT_EQ(other.screens.back(), "cleanup");
        EXPECT_TRUE(other.screens.at(other.screens.size() - 2).starts_with(c.screen)) << "nothing shown after it";
        EXPECT_FALSE(battery.record()->contains("prealable"));
    }
}

} // namespace
