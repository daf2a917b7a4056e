// The shipped protocol folder against the code: start-up loads it in order, and every file
// that batteries ask the engine for, wrong answers and the quit screen included, exists.

#include "tests/core/BatteryPatient.h"
#include "tests/core/ScriptedEngine.h"
#include "tests/support/test_helpers.h"
#include "velorin_core/Categories.h"
#include "velorin_core/Prealable.h"
#include "velorin_core/TestRunner.h"
#include "velorin_core/constants.h"
#include "velorin_core/paths.h"

#include <filesystem>
#include <map>
#include <set>

#include <gtest/gtest.h>

using namespace constants;

namespace {

// Errs through the first two learning attempts of every test (all four answers wrong, the
// last one too early), passes the third, then misses the first trial of the test proper.
Patient erring_patient(const TestRunner& runner) {
    auto trials_in_phase = std::make_shared<std::map<std::string, int>>();
    return [&runner, trials_in_phase](const std::string& picture) {
        const std::string phase = running_phase(*runner.current_patient);
        const int i = (*trials_in_phase)[phase]++;
        if (phase == "pre")
            return std::vector<Outcome>{{FAUSSE_REPONSE, 50}, {NON_REPONSE, -1}, {GOOD, 300}}.at(i);
        const bool target = is_target(runner, phase, picture);
        if (i < 8 && i % 4 == 3)
            return Outcome{FAUSSE_REPONSE, 50};
        const bool right = (i >= 8 && i != 12);
        return right == target ? Outcome{GOOD, 300} : Outcome{NON_REPONSE, -1};
    };
}

TEST(ShippedProtocol, EveryFileThatBatteriesAskForIsShipped) {
    constants::load(paths::protocol_dir());
    Categories::load_catalogues();
    Prealable::load();
    test_helpers::TempDir data;
    std::set<std::string> files, targets;
    // Test B's colour and test C's type are drawn per battery: run until all four pairs came.
    for (int battery = 0; battery < 80 && targets.size() < 4; ++battery) {
        Script script;
        TestRunner runner{data.path(), "1.0", script.factory()};
        runner.prepare_patient({{"clinicien", "c"}, {"nom", "N"}, {"prenom", "P"}, {"date_naissance", "01/1970"}});
        script.patient = erring_patient(runner);
        script.slide_codes["slides/DiapoTest9.svg"] = {USER_ASK_QUIT};
        script.quit_choices = {USER_CANCEL_QUIT};
        ASSERT_TRUE(runner.start_test().first);
        targets.insert(runner.bg + runner.vo);
        files.insert(script.files.begin(), script.files.end());
    }
    ASSERT_EQ(targets.size(), 4u);
    for (const std::string& file : files) {
        EXPECT_TRUE(file.starts_with(IMG_DIR())) << file;
        EXPECT_TRUE(std::filesystem::is_regular_file(file)) << file;
    }
    // The erring patient reached every feedback branch of every target.
    std::vector<std::string> expected = {slide("revoirconsigne"),
                                         slide("oopsrelachetroptot"),
                                         slide("oopsrelacherplusvite"),
                                         DECLICK_BLEU_FIlE(),
                                         EXIT_CONFIRMATION(),
                                         BUTTON_ACCUEIL(),
                                         BUTTON_REPRENDRE(),
                                         BUTTON_EXIT(),
                                         GOLDEN_BUTTON_NEXT()};
    for (const std::string X : {"B", "G"}) {
        const std::string x = X == "B" ? "b" : "g";
        expected.insert(expected.end(),
                        {slide("DiapoTest57_" + X), slide("DiapoTest58_" + X), slide_file("b" + x + "consigne.svg")});
        for (const std::string Y : {"V", "O"}) {
            const std::string y = Y == "V" ? "v" : "o";
            expected.insert(expected.end(), {slide("DiapoTest87_" + X + Y), slide("DiapoTest88_" + X + Y),
                                             slide_file("c" + x + y + "consigne.svg")});
        }
    }
    for (const std::string& file : expected)
        EXPECT_TRUE(files.contains(file)) << "never asked for " << file;
}

} // namespace
