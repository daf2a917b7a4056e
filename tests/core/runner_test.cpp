// The test runner over the scripted engine: patient codes, whole batteries and the ways
// they end, result file names, the correspondence file's bytes, and saving.

#include "tests/core/BatteryPatient.h"
#include "tests/core/ProtocolFolder.h"
#include "tests/core/ScriptedEngine.h"
#include "velorin_core/TestRunner.h"
#include "velorin_core/constants.h"
#include "velorin_core/result_saving.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>

#include <sys/stat.h>

#include <gtest/gtest.h>

using namespace constants;
using nlohmann::ordered_json;
using test_helpers::read_file;
using test_helpers::run_process;

namespace {

// Hashes with Python's hashlib, so the expected value does not come from the code under test. The
// text goes in as a process argument and is encoded again before hashing. print ends the digest
// with a newline, and keeping the first 64 characters, the length of a SHA-256 in hexadecimal,
// drops it.
std::string python_sha256(const std::string& text) {
    const auto run = run_process({test_helpers::system_python, "-c",
                                  "import hashlib,sys;print(hashlib.sha256(sys.argv[1].encode()).hexdigest())", text});
    return run.out.substr(0, 64);
}

// Fixture giving each test its own protocol folder, data folder, key pair, scripted engine and
// runner. The member order matters: the runner is built from data.path() and script.factory(), so
// both must be constructed before it and destroyed after it.
class Runner : public ::testing::Test {
protected:
    ProtocolFolder folder;
    test_helpers::TempDir data;
    Script script;
    TestRunner runner{data.path(), "1.0", script.factory()};

    // Makes a fresh RSA pair: the private half stays in the data folder for decrypt(), and the
    // public half goes into the protocol folder as public.pem, without which a save throws. A
    // failed ASSERT here keeps the test body from running without keys.
    void SetUp() override {
        const auto made = run_process({"/usr/bin/openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt",
                                       "rsa_keygen_bits:2048", "-out", (data / "service.key").string()});
        ASSERT_EQ(made.exit_code, 0) << made.err;
        const auto pub = run_process({"/usr/bin/openssl", "pkey", "-in", (data / "service.key").string(), "-pubout",
                                      "-out", (folder.path() / "public.pem").string()});
        ASSERT_EQ(pub.exit_code, 0) << pub.err;
    }

    // Holds only for a test that ran a single engine through the fixture's own script: the
    // counters add up over the script's life, and a battery resumed after a question to the
    // operator makes two engines.
    void expect_engine_released() {
        EXPECT_EQ(script.engines_made, 1);
        EXPECT_EQ(script.cleanups, 1);
        EXPECT_EQ(script.engines_alive, 0);
        EXPECT_FALSE(runner.engine_open());
    }

    // Opens a result file with the private key through the separate service tool, so a test sees
    // what the key's holder would read. It uses EXPECT because a function that returns a value
    // cannot use ASSERT; after a failure the caller still gets whatever the tool printed.
    std::string decrypt(const std::string& file) {
        const auto opened = run_process({VELORIN_SERVICE_TOOL, "decrypt", (data / "service.key").string(), file});
        EXPECT_EQ(opened.exit_code, 0) << opened.err;
        return opened.out;
    }
};

TEST_F(Runner, PatientCodesLowerOnlyAsciiCapitalsAndIdsFollowTheTest) {
    struct Case {
        std::string nom, prenom, digest;
    };
    // Digests computed with sha256sum over the lowered bytes.
    const std::vector<Case> cases = {
        {"Dupont", "Jean", "70D654E398C2A221CE47F1132DEB3A15080ADB5870E997B6403488CB1A5D1386"},
        {"DUPONT", "JEAN", "70D654E398C2A221CE47F1132DEB3A15080ADB5870E997B6403488CB1A5D1386"},
        {"DUPRÉ", "Anne", "282E086F3D7411F5A7BD102864CAABDFA84785745956DD4ED644BE2927333D0D"},
        {"dupré", "ANNE", "FBD3F1D24BBF75B2A9E2390A3CDCA74A9E1D2BE4590893C691BAA95BFBA719D1"},
    };
    // The first two cases share a digest because ASCII capitals are lowered before hashing. The
    // last two differ although only the case of their letters does: É is outside ASCII and keeps
    // its bytes, so DUPRÉ and dupré remain two patients.
    for (const Case& c : cases) {
        const std::time_t before = std::time(nullptr);
        EXPECT_EQ(runner.prepare_patient(patient_form(c.nom, c.prenom, "Dr.House@Clinique.FR")), c.digest.substr(0, 6));
        const ordered_json& record = *runner.record();
        EXPECT_EQ(record["code_patient"], c.digest) << c.nom;
        const std::string testdate = record["testdate"];
        ASSERT_TRUE(std::regex_match(testdate, std::regex(R"(\d{4}-\d{2}-\d{2}-\d{4})"))) << testdate;
        std::tm local{};
        localtime_r(&before, &local);
        // The prefix stops at the hour, so a minute that turns within the hour between the two
        // clock readings does no harm. Its 13 characters, as in 2027-01-02-05, and the terminating
        // null fit in the 16 bytes.
        char expected_prefix[16];
        std::strftime(expected_prefix, sizeof expected_prefix, "%Y-%m-%d-%H", &local);
        EXPECT_TRUE(testdate.starts_with(expected_prefix)) << testdate;
        // The id hashes the test date, the clinician's address in lower case and the full 64-digit
        // patient code, joined with no separator. The form gave the address with capitals, so this
        // also shows that it is lowered first.
        EXPECT_EQ(record["id"], python_sha256(testdate + "dr.house@clinique.fr" + c.digest));
        EXPECT_EQ(runner.patient_short_code(), c.digest.substr(0, 6));
    }
}

TEST_F(Runner, PreparingCopiesTheRecordAndRecomputesCodesInPlace) {
    // The three stale codes are put in before the form's members, so they come first in insertion
    // order. If preparing erased and re-added them, they would move to the end, and the check on
    // the first key would fail.
    ordered_json stored = {{"code_patient", "OLD"}, {"testdate", "2020-01-01-0000"}, {"id", "old"}};
    stored.update(patient_form("Dupont", "Jean"));
    runner.prepare_patient(stored);
    // Changed only after preparing: the runner's record must still say Dupont, which shows that it
    // holds a copy and no reference to the caller's object.
    stored["nom"] = "Changed";
    const ordered_json& record = *runner.record();
    EXPECT_EQ(record["nom"], "Dupont");
    EXPECT_EQ(keys_of(record)[0], "code_patient");
    EXPECT_EQ(record["code_patient"], "70D654E398C2A221CE47F1132DEB3A15080ADB5870E997B6403488CB1A5D1386");
    EXPECT_NE(record["testdate"], "2020-01-01-0000");
}

TEST_F(Runner, AWholeBatteryStoresEveryPhaseUnderItsKeyAndReleasesTheEngine) {
    runner.prepare_patient(patient_form("Dupont", "Jean"));
    // The order matters in the battery tests: the patient is prepared, then the answers are built
    // from that runner, and only then does the battery start and use them.
    script.patient = right_answers(runner);
    const auto [passed, code] = runner.start_test();
    EXPECT_TRUE(passed);
    EXPECT_EQ(code, runner.patient_short_code());
    expect_engine_released();
    EXPECT_EQ(script.screens.at(0), "init");
    EXPECT_EQ(script.screens.at(1), "display check") << "the screen is checked before the pre-test's first slide";
    EXPECT_EQ(script.screens.back(), "cleanup");
    const ordered_json& record = *runner.record();
    // Only the key names of the empty form are used. The codes follow them, then the display, then
    // the phases in the order they are run; comparing vectors checks that order as well as the
    // presence of each key.
    std::vector<std::string> keys = keys_of(patient_form("", ""));
    keys.insert(keys.end(), {"code_patient", "testdate", "id", "display", "prealable", "apprentissageA", "testA",
                             "apprentissageB", "testB", "apprentissageC", "testC"});
    EXPECT_EQ(keys_of(record), keys);
    EXPECT_EQ(record["display"],
              ordered_json::parse(R"({"width":1920,"height":1080,"refresh_hz":60,)"
                                  R"("renderer":"scripted","vsync":true,)"
                                  R"("present_interval_ms":{"mean":16.67,"sd":0.1},)"
                                  R"("gl_renderer":"","judged_by":"timing",)"
                                  R"("not_synchronised_because":null,"onset":"tick after present"})"));
    // Right answers leave a single entry for the pre-test and for a learning phase; a learning
    // phase that is failed leaves three.
    EXPECT_EQ(record["prealable"].size(), 1u);
    EXPECT_EQ(record["apprentissageA"].size(), 1u);
    EXPECT_EQ(record["testA"].size(), 16u);
    EXPECT_EQ(record["testB"].size(), 16u);
    EXPECT_EQ(record["testC"].size(), 20u);
    // Test C takes the colour that test B did not: Gris when B had Blanc, and Blanc otherwise.
    EXPECT_EQ(runner.target_colour_c(), runner.target_colour_b() == "Blanc" ? "Gris" : "Blanc");
    for (const ordered_json& trial : record["testB"]) {
        EXPECT_EQ(trial["color"], runner.target_colour_b());
        EXPECT_EQ(trial["correct"], true);
    }
    for (const ordered_json& trial : record["testC"]) {
        EXPECT_EQ(trial["color"], runner.target_colour_c());
        EXPECT_EQ(trial["type"], runner.target_kind_c());
        EXPECT_EQ(trial["correct"], true);
    }
}

// The engine draws announced slides ahead in the announced order: an announcement that
// strays from what the phases show only costs speed, so nothing else would notice it.
TEST_F(Runner, ABatteryAnnouncesItsSlidesInTheOrderItShowsThemBeforeTheFirst) {
    runner.prepare_patient(patient_form("Dupont", "Jean"));
    script.patient = right_answers(runner);
    std::size_t announced_before_first_slide = 0;
    // Called as screens appear. While exactly one slide has been shown, it notes how many slides
    // had been announced by then; the test for zero keeps a later screen from overwriting that
    // count.
    script.on_screen = [&](const std::string&) {
        if (script.slides.size() == 1 && announced_before_first_slide == 0)
            announced_before_first_slide = script.announced.size();
    };
    // This must pass before the lists are compared, since a battery that stopped early would not
    // have shown all its announced slides.
    ASSERT_TRUE(runner.start_test().first);
    // Equal counts mean that nothing was announced after the first slide. The next check then
    // compares the two lists slide by slide, so a slide left out, repeated or out of order fails
    // it.
    EXPECT_EQ(announced_before_first_slide, script.announced.size());
    EXPECT_EQ(script.announced, script.slides);
}

// The saved record keeps every earlier member in its place and ends with the screen's
// description, after the rating and the comment.
TEST_F(Runner, TheSavedRecordEndsWithTheDisplay) {
    runner.prepare_patient(patient_form("Dupont", "Jean"));
    script.patient = right_answers(runner);
    // vsync is left at its default, which the saved text shows as false. The renderer flags and
    // the number of presents are set too, but they have no place in the saved display.
    script.display = {.width = 3840,
                      .height = 2160,
                      .refresh_hz = 144,
                      .renderer = "opengl",
                      .renderer_flags = 0xe,
                      .presents = 57,
                      .interval_mean_ms = 6.944,
                      .interval_sd_ms = 2.345,
                      .gl_renderer = "Mesa Intel(R) UHD Graphics 620 (KBL GT2)",
                      .judged_by = DisplayCheck::Judged::vblank_counter,
                      .not_synchronised_because = DisplayCheck::Unsynchronised::counter_not_by_one};
    runner.start_test();
    runner.set_note(4);
    runner.append_final_comment("Très bien");
    runner.save_current_patient();
    const std::string saved = decrypt(runner.result_file());
    const std::vector<std::string> keys = keys_of(ordered_json::parse(saved));
    ASSERT_GE(keys.size(), 3u);
    // During the battery the display is stored before the pre-test, so it would come ahead of the
    // note and the final comment. Finding it last shows that saving moves it to the end.
    EXPECT_EQ(std::vector<std::string>(keys.end() - 3, keys.end()),
              (std::vector<std::string>{"note", "commentairefinal", "display"}));
    EXPECT_NE(saved.find(R"("testC":)"), std::string::npos);
    // Compares the raw text, so spacing and member order count too. The interval figures are
    // rounded to two decimals: 6.944 becomes 6.94 and 2.345 becomes 2.35. The piece with the
    // renderer's name needs the x delimiter because the name ends in a parenthesis followed by a
    // quote, which would close a plain raw string.
    EXPECT_TRUE(saved.ends_with(R"("display": {"width": 3840, "height": 2160, "refresh_hz": 144, "renderer": )"
                                R"("opengl", "vsync": false, "present_interval_ms": {"mean": 6.94, "sd": 2.35}, )"
                                R"x("gl_renderer": "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", "judged_by": )x"
                                R"("vblank counter", "not_synchronised_because": "the presents do not each advance )"
                                R"(the display's vertical blank counter by one", "onset": "tick after present"}})"))
        << saved.substr(saved.size() - 400);
}

// The record says how the refresh was judged, why the presents were not synchronised (null
// when they were) and what the onsets were taken from, after the members older records have.
TEST(DisplayRecord, SaysHowTheRefreshWasJudgedWhyNotAndWhereOnsetsCameFrom) {
    using Judged = DisplayCheck::Judged;
    using Unsynchronised = DisplayCheck::Unsynchronised;
    using Onset = DisplayCheck::Onset;
    // because_words is a JSON value and not a C string, so that nullptr in a row becomes JSON
    // null, while the other rows hold a string.
    const struct {
        const char* name;
        bool vsync;
        Judged judged_by;
        Unsynchronised because;
        Onset onset;
        const char* judged_words;
        ordered_json because_words;
        const char* onset_words;
    } cases[] = {
        {"counted blanks", true, Judged::vblank_counter, Unsynchronised::none, Onset::vblank_timestamp,
         "vblank counter", nullptr, "vblank timestamp"},
        {"timed presents", true, Judged::timing, Unsynchronised::none, Onset::tick_after_present, "timing", nullptr,
         "tick after present"},
        {"software renderer", false, Judged::software_renderer, Unsynchronised::software_renderer,
         Onset::tick_after_present, "software renderer",
         "the pictures are drawn by a software renderer, which cannot wait for the display's refresh",
         "tick after present"},
        {"no window", false, Judged::timing, Unsynchronised::not_measured, Onset::tick_after_present, "timing",
         "nothing was presented: the engine had no window", "tick after present"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The renderer names stay the same in every case, even where the refresh was counted or
        // timed. The words in the record must therefore follow the judgement passed in, and not be
        // worked out again from the names.
        const DisplayCheck check{.width = 1920,
                                 .height = 1080,
                                 .refresh_hz = 60,
                                 .renderer = "opengl",
                                 .vsync = c.vsync,
                                 .presents = 57,
                                 .interval_mean_ms = 16.667,
                                 .interval_sd_ms = 0.054,
                                 .gl_renderer = "llvmpipe (LLVM 15.0.6, 256 bits)",
                                 .judged_by = c.judged_by,
                                 .not_synchronised_because = c.because,
                                 .onset = c.onset};
        const ordered_json record = TestRunner::display_record(check);
        EXPECT_EQ(keys_of(record),
                  (std::vector<std::string>{"width", "height", "refresh_hz", "renderer", "vsync", "present_interval_ms",
                                            "gl_renderer", "judged_by", "not_synchronised_because", "onset"}));
        EXPECT_EQ(record["vsync"], c.vsync);
        // Both figures are rounded to two decimals: 16.667 gives 16.67 and 0.054 gives 0.05.
        EXPECT_EQ(record["present_interval_ms"], (ordered_json{{"mean", 16.67}, {"sd", 0.05}}));
        EXPECT_EQ(record["gl_renderer"], "llvmpipe (LLVM 15.0.6, 256 bits)");
        EXPECT_EQ(record["judged_by"], c.judged_words);
        EXPECT_EQ(record["not_synchronised_because"], c.because_words);
        EXPECT_EQ(record["onset"], c.onset_words);
    }
}

TEST(DisplayCheck, AScreenIsTimedToTheFrameOnlySynchronisedSteadyAndAtFiftyHertzOrMore) {
    struct Case {
        bool vsync;
        double sd;
        int hz;
        bool timed;
    };
    // Each refused row breaks one condition only. The limits themselves are accepted: a deviation
    // of 2.0 ms passes and 2.01 does not, 50 Hz passes and 49 does not. A rate of 0 is refused as
    // well.
    const Case cases[] = {
        {true, 0.1, 60, true},   {true, 2.0, 50, true},  {false, 0.1, 60, false},
        {true, 2.01, 60, false}, {true, 0.1, 49, false}, {true, 0.1, 0, false},
    };
    for (const Case& c : cases) {
        const DisplayCheck check{.width = 1920,
                                 .height = 1080,
                                 .refresh_hz = c.hz,
                                 .renderer = "opengl",
                                 .vsync = c.vsync,
                                 .presents = 57,
                                 .interval_mean_ms = 1000.0 / 60,
                                 .interval_sd_ms = c.sd};
        EXPECT_EQ(check.timed_to_the_frame(), c.timed) << c.vsync << " " << c.sd << " " << c.hz;
    }
}

// A screen that cannot be timed is logged and recorded; when the window asks the operator,
// it does so with the engine's window gone, and the answer runs or cancels the battery.
TEST_F(Runner, AnUntimedScreenIsPutToTheOperatorWhenOneIsAsked) {
    struct Case {
        const char* name;
        bool timed;
        bool ask;
        bool answer;
        int asked;
        int engines;
        bool runs;
    };
    // Asking costs an engine: the first one is closed before the question, so a battery that then
    // goes on runs on a second. Without a question, or after a refusal, only one is ever made.
    // With nobody to ask, an untimed screen does not stop the battery.
    const Case cases[] = {
        {"untimed, nobody asked", false, false, false, 0, 1, true},
        {"untimed, run all the same", false, true, true, 1, 2, true},
        {"untimed, cancelled", false, true, false, 1, 1, false},
        {"timed", true, true, false, 0, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own script and runner, so the engine and screen counts start from
        // zero. They share the data folder, which does no harm as nothing is saved here.
        Script run;
        run.display.vsync = c.timed;
        run.display.not_synchronised_because =
            c.timed ? DisplayCheck::Unsynchronised::none : DisplayCheck::Unsynchronised::software_renderer;
        TestRunner own{data.path(), "1.0", run.factory()};
        own.prepare_patient(patient_form("Dupont", "Jean"));
        run.patient = right_answers(own);
        int asked = 0;
        if (c.ask) {
            // The callback holds references to this iteration's locals, which outlive the
            // start_test call that uses it.
            own.set_display_confirmation([&](const DisplayCheck& check) {
                ++asked;
                EXPECT_EQ(check.renderer, "scripted");
                EXPECT_EQ(run.engines_alive, 0) << "the engine's window is gone while the operator answers";
                return c.answer;
            });
        }
        if (c.runs) {
            EXPECT_TRUE(own.start_test().first);
            EXPECT_EQ((*own.record())["testC"].size(), 20u);
        } else {
            // Cancelling throws, which sets it apart from a failed learning phase, where
            // start_test returns false. No phase has been stored by then.
            EXPECT_THROW(own.start_test(), TestRunner::BatteryCancelled);
            EXPECT_FALSE(own.record()->contains("prealable"));
            EXPECT_FALSE(own.engine_open());
        }
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(run.engines_made, c.engines);
        EXPECT_EQ(std::count(run.screens.begin(), run.screens.end(), "display check"), c.engines)
            << "the engine a battery runs on dates its onsets by a check of its own";
        EXPECT_EQ(run.engines_alive, 0);
        // Checked for the cancelled battery too: the display is recorded before the operator's
        // answer decides anything.
        EXPECT_EQ((*own.record())["display"]["vsync"], c.timed);
    }
}

TEST_F(Runner, AFailedLearningPhaseEndsTheBatteryThere) {
    struct Case {
        std::string phase;
        std::vector<std::string> present, absent;
    };
    // The test that follows a failed learning phase still gets its key, while the later phases get
    // none. A failure in B leaves the results of A in place.
    const std::vector<Case> cases = {
        {"A", {"prealable", "apprentissageA", "testA"}, {"apprentissageB", "testB", "apprentissageC", "testC"}},
        {"B", {"testA", "apprentissageB", "testB"}, {"apprentissageC", "testC"}},
    };
    for (const Case& c : cases) {
        Script run;
        TestRunner own{data.path(), "1.0", run.factory()};
        own.prepare_patient(patient_form("Dupont", "Jean"));
        run.patient = right_answers(own, c.phase);
        EXPECT_FALSE(own.start_test().first) << c.phase;
        const ordered_json& record = *own.record();
        for (const std::string& key : c.present)
            EXPECT_TRUE(record.contains(key)) << c.phase << " " << key;
        for (const std::string& key : c.absent)
            EXPECT_FALSE(record.contains(key)) << c.phase << " " << key;
        // The test's key holds this sentence in place of a list of trials, so code that reads the
        // record must expect either type there. The learning phase itself keeps its three entries.
        EXPECT_EQ(record["test" + c.phase], "apprentissage non concluant");
        EXPECT_EQ(record["apprentissage" + c.phase].size(), 3u);
        EXPECT_EQ(run.cleanups, 1);
        EXPECT_EQ(run.engines_alive, 0);
    }
}

TEST_F(Runner, QuitChoicesAndFailuresPassThroughWithTheEngineReleasedOnce) {
    runner.prepare_patient(patient_form("Dupont", "Jean"));
    script.patient = right_answers(runner);
    // Asks to quit on a slide that comes once learning A has been stored and before test A has, as
    // the two checks on the record show.
    script.slide_codes["slides/DiapoTest35.svg"] = {USER_ASK_QUIT};
    script.quit_choices = {USER_CONFIRM_QUIT};
    EXPECT_THROW(runner.start_test(), UserGoToAccueil);
    expect_engine_released();
    EXPECT_TRUE(runner.record()->contains("apprentissageA")) << "results gathered so far are kept";
    EXPECT_FALSE(runner.record()->contains("testA"));

    // Confirming a quit of everything raises UserQuitted, where the plain confirmation above
    // raised UserGoToAccueil. Callers can thus tell the two apart by type.
    Script quit;
    TestRunner quitting{data.path(), "1.0", quit.factory()};
    quitting.prepare_patient(patient_form("Dupont", "Jean"));
    quit.slide_codes["slides/DiapoTest9.svg"] = {USER_ASK_QUIT};
    quit.quit_choices = {USER_CONFIRM_QUIT_ALL};
    EXPECT_THROW(quitting.start_test(), UserQuitted);
    EXPECT_EQ(quit.cleanups, 1);
    EXPECT_EQ(quit.engines_alive, 0);

    Script failing;
    TestRunner broken{data.path(), "1.0", failing.factory()};
    broken.prepare_patient(patient_form("Dupont", "Jean"));
    // The failure code comes back as the patient's answer and must surface as an exception, with
    // the engine cleaned up once all the same.
    failing.patient = play({{PROGRAM_FAILURE}});
    EXPECT_THROW(broken.start_test(), std::runtime_error);
    EXPECT_EQ(failing.cleanups, 1);
    EXPECT_EQ(failing.engines_alive, 0);
    EXPECT_FALSE(broken.engine_open());
}

TEST_F(Runner, TestNamesInTheFirstNameSkipTheBatteryOrRunThePreTestOnly) {
    runner.prepare_patient(patient_form("Dupont", "Annqjzwe"));
    // A skipped battery counts as passed and returns the usual short code, but makes no engine.
    // The engine counts checked further down rely on this, as the same script is used again.
    EXPECT_EQ(runner.start_test(), std::make_pair(true, runner.patient_short_code()));
    EXPECT_EQ(script.engines_made, 0);
    EXPECT_FALSE(runner.record()->contains("prealable"));

    runner.prepare_patient(patient_form("Dupont", "bvkt"));
    script.init_succeeds = false; // logged, and the battery goes on
    // Must not be called: with no window open there is no display to ask about. It still returns a
    // value because the callback's type requires one.
    runner.set_display_confirmation([](const DisplayCheck&) {
        ADD_FAILURE() << "asked about the display of a window that did not open";
        return true;
    });
    EXPECT_EQ(runner.start_test(), std::make_pair(true, runner.patient_short_code()));
    EXPECT_TRUE(runner.engine_failed_to_start());
    expect_engine_released();
    // The five are code_patient, testdate, id, display and prealable. The display is thus recorded
    // even when the engine failed to start.
    EXPECT_EQ(runner.record()->size(), patient_form("", "").size() + 5) << "codes, display and pre-test";
    EXPECT_EQ((*runner.record())["prealable"].size(), 1u);
}

TEST_F(Runner, ResultFileNamesReworkTheClinicianCodeAndCarryTheShortVersion) {
    runner.prepare_patient(patient_form("Dupont", "Jean", "dr.jean.house@clinique.fr"));
    const std::string testdate = (*runner.record())["testdate"];
    // In the clinician's code each dot becomes one underscore and the at sign two. The name then
    // carries the first six digits of the patient code and the version given to the runner.
    EXPECT_EQ(runner.result_file_name(), testdate + "_dr_jean_house__clinique_fr_70D654_versionVL-1.0.bin");
    // Preparing accepts a clinician's code that holds path separators; the refusal comes when the
    // file name is made, so such a code cannot lead out of the results folder.
    runner.prepare_patient(patient_form("Dupont", "Jean", "../../etc/x"));
    EXPECT_THROW(runner.result_file_name(), std::runtime_error);
}

TEST_F(Runner, SavingWritesTheRowAndAResultFileWithoutTheNames) {
    // No patient has been prepared yet, and the file already holds its header row.
    const std::string csv = runner.csv_path();
    EXPECT_EQ(csv, (data / "Data_Velorin/correspondance.velorin_correspondance").string());
    const std::string header = "code;nom;prenom;date de naissance;date de passation ou inscription;mode;version\r\n";
    EXPECT_EQ(read_file(csv), header);

    runner.prepare_patient(patient_form("Dupont;Martin", "Jean|Paul"));
    runner.append_final_comment("Très bien");
    // The expected record and row are taken before saving, because saving erases both names from
    // the runner's record. In the row a field holding a semicolon or a bar is wrapped in bars, and
    // a bar inside it is doubled: Jean|Paul is written as |Jean||Paul|.
    ordered_json expected = *runner.record();
    const std::string first_row = runner.patient_short_code() + ";|Dupont;Martin|;|Jean||Paul|;03/1960;" +
                                  expected["testdate"].get<std::string>() + ";presentiel;expert-v1\r\n";
    runner.save_current_patient();
    expected.erase("nom");
    expected.erase("prenom");
    EXPECT_EQ(*runner.record(), expected);
    EXPECT_EQ(runner.result_file(), (runner.results_dir() / runner.result_file_name()).string());
    // The decrypted file equals the record without its names, so the correspondence row is what
    // links the code to a person.
    EXPECT_EQ(ordered_json::parse(decrypt(runner.result_file())), expected);
    EXPECT_EQ(read_file(csv), header + first_row);

    try {
        runner.save_result();
        FAIL() << "a second save went through";
    } catch (const std::runtime_error& e) {
        // The message is checked as well as the type, because a file name already taken also
        // throws a runtime_error.
        EXPECT_NE(std::string(e.what()).find("already been saved"), std::string::npos) << e.what();
    }

    // A result whose file name is taken (the same patient again within the same minute) is
    // refused: the file there stays as it was, and no row is added.
    runner.prepare_patient(patient_form("Dupont;Martin", "Jean|Paul"));
    // The name is asked of the runner, so the clash happens even if the minute has turned since
    // the first save. The temporary stream is closed at the end of the next statement, which puts
    // its bytes on disk before the save is tried.
    const std::filesystem::path taken = runner.results_dir() / runner.result_file_name();
    std::ofstream(taken, std::ios::binary) << "an earlier result";
    EXPECT_THROW(runner.save_result(), std::runtime_error);
    EXPECT_EQ(read_file(taken), "an earlier result");
    EXPECT_EQ(read_file(csv), header + first_row);

    runner.prepare_patient(patient_form("Élise", "Zoé"));
    // Writes the row alone, with no result file. Accented names need no bars around them.
    runner.append_patient_to_csvlog();
    EXPECT_EQ(read_file(csv), header + first_row + runner.patient_short_code() + ";Élise;Zoé;03/1960;" +
                                  (*runner.record())["testdate"].get<std::string>() + ";presentiel;expert-v1\r\n");
}

// The correspondence file links codes to names: readable by its owner only whatever the
// umask, and an older file that others could read is made private by the next save, its
// rows kept as they were.
TEST_F(Runner, TheCorrespondenceFileIsPrivateWhateverTheUmask) {
    namespace fs = std::filesystem;
    // The umask belongs to the whole process, so the old value is put back at the end of the test.
    // With 022, a file created in the ordinary way is readable by everyone, as the result file
    // below is; the correspondence file must not be.
    const mode_t previous_umask = ::umask(022);
    const auto mode = [](const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; };
    constexpr fs::perms private_file = fs::perms::owner_read | fs::perms::owner_write;

    runner.prepare_patient(patient_form("François", "Hélène"));
    runner.save_current_patient();
    const fs::path csv = runner.csv_path();
    EXPECT_EQ(mode(csv), private_file);
    EXPECT_EQ(mode(runner.result_file()),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read)
        << "result files are encrypted and stay as they are";

    // Stands in for an older file by opening it to group and others by hand.
    fs::permissions(csv, private_file | fs::perms::group_read | fs::perms::others_read);
    const std::string rows_before = read_file(csv);
    runner.prepare_patient(patient_form("Müller", "Œdipe"));
    runner.save_current_patient();
    EXPECT_EQ(mode(csv), private_file);
    const std::string rows_after = read_file(csv);
    EXPECT_TRUE(rows_after.starts_with(rows_before));
    // Three line ends: the header and one row for each of the two patients.
    EXPECT_EQ(std::count(rows_after.begin(), rows_after.end(), '\n'), 3);
    ::umask(previous_umask);
}

TEST_F(Runner, AFailedSaveLeavesTheRecordWholeAndNoUnmatchedFileSoItCanBeRetried) {
    runner.prepare_patient(patient_form("Dupont", "Jean"));
    const ordered_json prepared = *runner.record();
    const std::string csv = runner.csv_path();
    const std::string header = read_file(csv);
    // Counts every entry in the results folder anew at each call, hidden ones included, so a
    // temporary file left behind would show up too.
    const auto result_files = [&] {
        return std::distance(std::filesystem::directory_iterator(runner.results_dir()),
                             std::filesystem::directory_iterator());
    };

    // The key is missing: no file, no row.
    std::filesystem::rename(folder.path() / "public.pem", data / "kept.pem");
    EXPECT_THROW(runner.save_result(), std::runtime_error);
    // The record must still hold both names after a failure, since a retry needs them for the row.
    EXPECT_EQ(*runner.record(), prepared);
    EXPECT_EQ(read_file(csv), header);
    EXPECT_EQ(result_files(), 0);
    std::filesystem::rename(data / "kept.pem", folder.path() / "public.pem");

    // The row cannot be written: the result file written first is taken back, and so is the
    // pending save that would have had the next start write the row.
    std::filesystem::remove(csv);
    // A directory in the file's place makes the write fail whoever runs the test, where permission
    // bits would not stop root.
    std::filesystem::create_directory(csv);
    EXPECT_THROW(runner.save_result(), std::runtime_error);
    EXPECT_EQ(*runner.record(), prepared);
    EXPECT_EQ(result_files(), 0);
    EXPECT_FALSE(std::filesystem::exists(result_saving::pending_path(csv)));
    std::filesystem::remove(csv);

    runner.save_result();
    EXPECT_EQ(result_files(), 1);
    EXPECT_FALSE(runner.record()->contains("nom"));
    const std::string rows = read_file(csv);
    // The correspondence file was removed above, so the successful retry had to write the header
    // again as well as the row: two line ends.
    EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 2);

    // An earlier save still pending (its pending-save file could not be removed) is finished
    // by the next start: until then a new save is refused and writes nothing.
    runner.prepare_patient(patient_form("Martin", "Luc"));
    // The text is no real pending save, and the new save is refused all the same. The patient is a
    // different one, so a file name already taken cannot be the reason.
    test_helpers::write_file(result_saving::pending_path(csv), "an earlier save");
    EXPECT_THROW(runner.save_result(), std::runtime_error);
    EXPECT_EQ(result_files(), 1);
    EXPECT_EQ(read_file(csv), rows);
}

} // namespace
