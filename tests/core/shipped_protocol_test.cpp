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
#include <vector>

#include <gtest/gtest.h>

using namespace constants;

namespace {

// Errs through the first two learning attempts of every test (all four answers wrong, the
// last one too early), passes the third, then misses the first trial of the test proper.
PlayedPatient erring_patient(const TestRunner& runner) {
    auto trials_in_phase = std::make_shared<std::map<std::string, int>>();
    return [&runner, trials_in_phase](const std::string& picture) {
        const std::string phase = running_phase(*runner.record());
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

// Every file handed to the engine by batteries in `lang` that together reach every target
// (test B's colour and test C's type are drawn per battery) and every feedback branch.
std::set<std::string> files_of_batteries(const std::string& lang) {
    constants::load(paths::protocol_dir());
    Categories::load_catalogues();
    Prealable::load();
    test_helpers::TempDir data;
    std::set<std::string> files, targets;
    for (int battery = 0; battery < 80 && targets.size() < 4; ++battery) {
        Script script;
        TestRunner runner{data.path(), "1.0", script.factory()};
        runner.set_lang(lang);
        runner.prepare_patient({{"clinicien", "c"}, {"nom", "N"}, {"prenom", "P"}, {"date_naissance", "01/1970"}});
        script.patient = erring_patient(runner);
        // Escape on the first slide, in the folder the battery's language should pick.
        script.slide_codes[(lang == "fr" ? "slides/" : "slides/" + lang + "/") + "DiapoTest9.svg"] = {USER_ASK_QUIT};
        script.quit_choices = {USER_CANCEL_QUIT};
        EXPECT_TRUE(runner.start_test().first);
        targets.insert(runner.target_colour_b() + runner.target_kind_c());
        files.insert(script.files.begin(), script.files.end());
    }
    EXPECT_EQ(targets.size(), 4u);
    return files;
}

TEST(ShippedProtocol, EveryFileThatBatteriesAskForIsShipped) {
    const std::set<std::string> files = files_of_batteries("fr");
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

// The slide or button a screen showed, by its name and the folder it came from.
struct Resolved {
    std::string name;
    std::string folder; // relative to Images/: "slides", "slides/en", ...
};

std::vector<Resolved> slides_and_buttons(const std::set<std::string>& files) {
    std::vector<Resolved> resolved;
    for (const std::string& file : files) {
        const std::filesystem::path relative = std::filesystem::path(file).lexically_relative(IMG_DIR());
        const std::string folder = relative.parent_path().string();
        if (folder.starts_with("slides") || folder.starts_with("buttons"))
            resolved.push_back({relative.filename().string(), folder});
    }
    return resolved;
}

TEST(ShippedProtocol, AnEnglishBatteryShowsOnlyEnglishSlidesAndButtonsUnderTheFrenchNames) {
    std::set<std::string> french_names;
    for (const Resolved& shown : slides_and_buttons(files_of_batteries("fr")))
        french_names.insert(shown.folder + "/" + shown.name);
    std::set<std::string> english_names;
    for (const Resolved& shown : slides_and_buttons(files_of_batteries("en"))) {
        SCOPED_TRACE(shown.name);
        EXPECT_TRUE(shown.folder == "slides/en" || shown.folder == "buttons/en") << "resolved in " << shown.folder;
        english_names.insert(std::filesystem::path(shown.folder).parent_path().string() + "/" + shown.name);
    }
    EXPECT_EQ(english_names, french_names);
    set_language("fr");
}

} // namespace
