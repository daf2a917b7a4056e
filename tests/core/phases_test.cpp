// The pre-test and tests A, B and C played by a scripted patient: the screens shown, in
// order, and the trial records, for scripts of results.

#include "tests/core/ProtocolFolder.h"
#include "tests/core/ScriptedEngine.h"
#include "tests/core/draw_checks.h"
#include "velorin_core/Prealable.h"
#include "velorin_core/TestA.h"
#include "velorin_core/TestB.h"
#include "velorin_core/TestC.h"
#include "velorin_core/choiximagesstimora3.h"
#include "velorin_core/constants.h"

#include <set>
#include <tuple>

#include <gtest/gtest.h>

using namespace constants;
using nlohmann::ordered_json;
using Screens = std::vector<std::string>;

namespace {

// ---- Expected screens ------------------------------------------------------------------

std::string W(const std::string& slide) { return "button slides/" + slide + ".svg next-blanc on dark-blue"; }
// The tests compare these strings for equality with the screens the script logs, so wording,
// spacing and order of the parts all matter.
std::string B(const std::string& slide) { return "button slides/" + slide + ".svg next-bleu on white"; }
std::string G(const std::string& slide) { return "button slides/" + slide + ".svg next-dore on beige"; }
// Takes the full file name, because the instruction slides passed here, such as "bgconsigne.svg",
// are built with their extension already on.
std::string B_file(const std::string& file) { return "button slides/" + file + " next-bleu on white"; }
// A signal sequence: the first two slides pass on their own after their times, and only the third
// waits for a button.
Screens three(const std::string& a, const std::string& b, const std::string& c) {
    return {"timed slides/" + a + ".svg 1500 on dark-blue", "timed slides/" + b + ".svg 400 on dark-blue", W(c)};
}
// The two numbers before the picture are the trial's twait1 and twait2 in milliseconds, the same
// values the records are checked for below.
const std::string PRE_TRIAL = "trial 4500/3000 slides/clic.svg 500 on white";
// Learning and test trials start from the same 0.7506 s setting: learning rounds 750.6 ms to 751,
// while the tests drop the fraction and give 750.
const std::string LEARNING_TRIAL = "trial 751/3000 slides/clic.svg 500 on white";
const std::string TEST_TRIAL = "trial 750/3000 slides/clic.svg 500 on white";
const std::string RELEASE = "release slides/stop.svg on white";

// Joins two screen lists, leaving both operands unchanged since the left one is a copy. A bare
// braced list cannot be an operand of +, which is why the expectations spell out Screens{...}.
Screens operator+(Screens a, const Screens& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// Repeats a whole block in order; with n at 0 the result is empty.
Screens times(int n, const Screens& block) {
    Screens all;
    for (int i = 0; i < n; ++i)
        all = all + block;
    return all;
}

// Namespace constants in one source file are initialised from top to bottom, so a list built from
// other constants has to stay below them.
const Screens PRE_TEST_INTRO = Screens{W("DiapoTest9"), W("DiapoTest10"), B("DiapoTest11")} +
                               three("cliquezacesignal1", "cliquezacesignal2", "cliquezacesignal3") +
                               Screens{W("ecranresteblanc")} + three("DiapoTest16", "DiapoTest17", "DiapoTest18") +
                               Screens{B("aconsigne"), B("DiapoTest20")};

// Gathers the codes in record order and keeps a null code as null, so a trial without a result
// still takes its place. Each record must have a "code" key, because reading through a const
// reference cannot add one.
std::vector<ordered_json> codes_of(const ordered_json& records) {
    std::vector<ordered_json> codes;
    for (const ordered_json& record : records)
        codes.push_back(record["code"]);
    return codes;
}

// Held as JSON values so that they compare directly with record entries; NUL is JSON null, the
// code test A stores for a trial the engine failed to run.
const ordered_json OK = "OK", NR = "NR", FR = "FR", NUL = nullptr;

// GoogleTest builds a new fixture for each TEST_F, so scripts and logged screens do not carry over
// from one test to the next.
class Phases : public ::testing::Test {
protected:
    ProtocolFolder folder;
    // Must stay declared before the engine, which is built on it. Tests set the patient and quit
    // choices on this object after the engine exists, and the engine plays them.
    Script script;
    ScriptedEngine engine{script};
};

// ---- Pre-test ------------------------------------------------------------------------------

struct PreTestCase {
    std::string name;
    // One outcome per trial shown, counting a trial that Escape interrupts.
    std::vector<Outcome> outcomes;
    std::deque<int> quit_choices;
    // Only what follows PRE_TEST_INTRO, which is the same in every case and is put in front when
    // comparing.
    Screens after_intro;
    // One code per stored record. An interrupted trial leaves none, so the Escape case has two
    // outcomes but a single "OK".
    std::vector<ordered_json> codes;
};

// An early release goes straight back to the trial after its slide, whereas a non-response also
// shows the instruction again. The trial repeats until a GOOD outcome, which leads to the closing
// slide.
TEST_F(Phases, PreTestRepeatsItsTrialUntilTheButtonIsReleasedInTime) {
    const std::vector<PreTestCase> cases = {
        {"success at once", {{GOOD, 412}}, {}, {PRE_TRIAL, W("DiapoTest22")}, {OK}},
        {"two early releases",
         {{FAUSSE_REPONSE, 90}, {FAUSSE_REPONSE, 80}, {GOOD, 300}},
         {},
         {PRE_TRIAL, G("oopsrelachetroptot"), PRE_TRIAL, G("oopsrelachetroptot"), PRE_TRIAL, W("DiapoTest22")},
         {FR, FR, OK}},
        {"a non-response",
         {{NON_REPONSE, -1}, {GOOD, 300}},
         {},
         {PRE_TRIAL, W("oopsrelacherplusvite"), W("aconsigne"), PRE_TRIAL, W("DiapoTest22")},
         {NR, OK}},
        {"Escape on the trial, then resume",
         {{USER_ASK_QUIT}, {GOOD, 350}},
         {USER_CANCEL_QUIT},
         {PRE_TRIAL, QUIT_SCREEN, PRE_TRIAL, W("DiapoTest22")},
         {OK}},
    };
    for (const PreTestCase& c : cases) {
        // Each case gets its own script and engine, so its screen log starts empty and no outcome
        // left over from another case can be played.
        Script run;
        run.patient = play(c.outcomes);
        run.quit_choices = c.quit_choices;
        ScriptedEngine scripted{run};
        const ordered_json records = Prealable::run_prealable(scripted);
        EXPECT_EQ(run.screens, PRE_TEST_INTRO + c.after_intro) << c.name;
        EXPECT_EQ(codes_of(records), c.codes) << c.name;
        // The logged names are relative to the image folder, hence the prefix. Repeated and
        // resumed trials must all show the one pre-test picture.
        for (const std::string& picture : run.pictures)
            EXPECT_EQ(IMG_DIR() + picture, Prealable::PREALABLE_IMG_TEST());
    }
}

// An early release followed by a success gives two records, which shows that failed attempts are
// stored too and not replaced by the final one.
TEST_F(Phases, PreTestRecordsEachAttemptWithTheLoadTimePicture) {
    script.patient = play({{FAUSSE_REPONSE, 75}, {GOOD, 412}});
    const ordered_json records = Prealable::run_prealable(engine);
    ASSERT_EQ(records.size(), 2u);
    const Picture& picture = Prealable::liste_essai().front();
    // Equality of ordered JSON objects also depends on the order of the keys, so this pins the
    // layout of the stored record as well as its values.
    EXPECT_EQ(records[1], (ordered_json{{"img", {picture.path, picture.type, picture.colour}},
                                        {"twait2", 3000},
                                        {"img_path", IMG_DIR() + picture.path},
                                        {"twait1", 4500},
                                        {"correct", true},
                                        {"code", "OK"},
                                        {"trep", 412}}));
    // A failed attempt must have the same keys in the same order as a successful one.
    EXPECT_EQ(keys_of(records[1]), keys_of(records[0]));
    EXPECT_EQ(records[0]["correct"], false);
    EXPECT_EQ(records[0]["trep"], 75);
    // The list holds four pictures although the pre-test shows only its first.
    EXPECT_EQ(Prealable::liste_essai().size(), 4u);
}

// Two ways out of the pre-test: an engine failure raises a runtime_error with a fixed message, and
// choosing to leave on the quit screen raises UserGoToAccueil.
TEST_F(Phases, PreTestStopsOnAnEngineFailureAndLeavesOnHome) {
    script.patient = play({{PROGRAM_FAILURE}});
    EXPECT_THROW(
        try { Prealable::run_prealable(engine); } catch (const std::runtime_error& e) {
            // The message is checked inside, then the exception is thrown again so that the
            // surrounding EXPECT_THROW still sees it and checks its type.
            EXPECT_STREQ(e.what(), "Program failure while executing test");
            throw;
        },
        std::runtime_error);

    Script home;
    // The second slide answers with a quit request, which brings up the quit screen. The confirmed
    // choice must end the phase there, with the engine cleaned up as the last logged step and no
    // later slide shown.
    home.slide_codes["slides/DiapoTest10.svg"] = {USER_ASK_QUIT};
    home.quit_choices = {USER_CONFIRM_QUIT};
    ScriptedEngine left{home};
    EXPECT_THROW(Prealable::run_prealable(left), UserGoToAccueil);
    EXPECT_EQ(home.screens, (Screens{W("DiapoTest9"), W("DiapoTest10"), QUIT_SCREEN, "cleanup"}));
}

// ---- Test A ------------------------------------------------------------------------------------

const Screens A_CONSIGN = {B("aconsigne"), B("faireunessai")};
// Opens the first attempt only; further attempts start with A_AGAIN, which replaces the title
// slide by a reminder.
const Screens A_INTRO = Screens{W("DiapoTest26")} + A_CONSIGN;
const Screens A_AGAIN = Screens{G("revoirconsigne")} + A_CONSIGN;
const Screens A_GOOD = {LEARNING_TRIAL};
// A held button needs the release slide before the feedback. After an early release the button is
// already up, so A_FR has no such step.
const Screens A_NR = {LEARNING_TRIAL, RELEASE, W("oopsrelacherplusvite")};
const Screens A_FR = {LEARNING_TRIAL, G("oopsrelachetroptot")};
// The times differ so that a record can be traced to its outcome: 40 is the value later expected
// in trep for an early release, and -1 the one for a held button.
const Outcome HIT{GOOD, 300}, HELD{NON_REPONSE, -1}, EARLY{FAUSSE_REPONSE, 40};

struct LearningCase {
    std::string name;
    // Outcomes are used up in trial order, four to an attempt, so two attempts need eight.
    std::vector<Outcome> outcomes;
    Screens screens;
    bool passed;
    // Counts every attempt made, the failed ones included.
    std::size_t attempts;
};

// Early releases and non-responses count alike as failures: EARLY and HELD in one attempt make two
// and force another. After a third failed attempt learning ends unpassed, with neither the
// reminder nor the success slide.
TEST_F(Phases, TestALearningPassesOnAnAttemptWithAtMostOneFailure) {
    // The second failure already loses the attempt, yet its last two trials are still played, so
    // the expected screens hold all four.
    const Screens failed_attempt = A_FR + A_FR + A_GOOD + A_GOOD;
    const std::vector<LearningCase> cases = {
        {"one failure",
         {HIT, HELD, HIT, HIT},
         A_INTRO + A_GOOD + A_NR + A_GOOD + A_GOOD + Screens{W("DiapoTest30")},
         true,
         1},
        {"failed then perfect",
         {EARLY, HELD, HIT, HIT, HIT, HIT, HIT, HIT},
         A_INTRO + A_FR + A_NR + A_GOOD + A_GOOD + A_AGAIN + times(4, A_GOOD) + Screens{W("DiapoTest30")},
         true,
         2},
        {"three failed attempts",
         {EARLY, EARLY, HIT, HIT, EARLY, EARLY, HIT, HIT, EARLY, EARLY, HIT, HIT},
         A_INTRO + failed_attempt + A_AGAIN + failed_attempt + A_AGAIN + failed_attempt,
         false,
         3},
    };
    for (const LearningCase& c : cases) {
        Script run;
        run.patient = play(c.outcomes);
        ScriptedEngine scripted{run};
        const TestA::Learning learning = TestA::apprentissage(scripted);
        EXPECT_EQ(run.screens, c.screens) << c.name;
        EXPECT_EQ(learning.passed, c.passed) << c.name;
        ASSERT_EQ(learning.attempts.size(), c.attempts) << c.name;
        for (const ordered_json& attempt : learning.attempts) {
            ASSERT_EQ(attempt.size(), 4u);
            // A set drops duplicates, so four distinct kinds among four records means that none
            // was shown twice.
            std::set<std::string> kinds;
            for (const ordered_json& record : attempt)
                kinds.insert(kind_of(record["img"][0]));
            EXPECT_EQ(kinds.size(), 4u) << "one demo picture of each kind";
        }
    }
}

// HELD and EARLY make the first attempt fail, so the script must also supply the four hits of a
// second one. Only the first attempt is examined, since it contains all three codes.
TEST_F(Phases, TestALearningRecordsRoundTheForeperiodToTheNearestMillisecond) {
    script.patient = play({HIT, HELD, EARLY, HIT, HIT, HIT, HIT, HIT});
    const TestA::Learning learning = TestA::apprentissage(engine);
    ASSERT_EQ(learning.attempts.size(), 2u);
    const ordered_json& records = learning.attempts[0];
    EXPECT_EQ(codes_of(records), (std::vector<ordered_json>{OK, NR, FR, OK}));
    const std::vector<std::string> order = {"img", "twait2", "img_path", "twait1", "correct", "code", "trep"};
    for (const ordered_json& record : records) {
        EXPECT_EQ(keys_of(record), order);
        EXPECT_EQ(record["img"].size(), 3u);
        EXPECT_EQ(record["twait1"], 751);
        EXPECT_EQ(record["img_path"], IMG_DIR() + record["img"][0].get<std::string>());
        // In test A each picture calls for a release, so a record is correct exactly when its code
        // is "OK".
        EXPECT_EQ(record["correct"], record["code"] == OK);
    }
    EXPECT_EQ(records[1]["trep"], -1);
    EXPECT_EQ(records[2]["trep"], 40);
}

// In learning the ties 12.5 and 13.5 ms go to the even neighbours 12 and 14, while the tests cut
// them to 12 and 13. 4.4999 s shows the same difference away from a tie: 4500 against 4499.
TEST_F(Phases, ForeperiodsRoundHalfToEvenInLearningAndDropTheFractionInTests) {
    // {seconds, learning ms, test ms}; 0.0125 and 0.0135 s are exact ties once in ms.
    const std::vector<std::tuple<double, std::uint32_t, std::uint32_t>> cases = {
        {0.7506, 751, 750}, {0.0125, 12, 12}, {0.0135, 14, 13}, {4.4999, 4500, 4499}};
    for (const auto& [seconds, learning, test] : cases) {
        auto settings = fixed_settings();
        // With both bounds equal, the learning foreperiod can take only one value, which makes the
        // rounding predictable.
        settings["tt1_min"] = settings["tt1_max"] = seconds;
        use_settings(folder.path(), settings);
        EXPECT_EQ(TestA::learning_foreperiod_ms(), learning) << seconds;
        EXPECT_EQ(TestA::test_foreperiod_ms(seconds), test) << seconds;
    }
}

// The failure on the second trial stops learning at once: the last screen is that trial, with no
// feedback after it.
TEST_F(Phases, TestALearningStopsOnAnEngineFailure) {
    script.patient = play({HIT, {PROGRAM_FAILURE}});
    EXPECT_THROW(TestA::apprentissage(engine), std::runtime_error);
    EXPECT_EQ(script.screens, A_INTRO + A_GOOD + A_GOOD);
}

// Unlike learning, test A goes on after an engine failure and stores that trial with a null code,
// so the list still has sixteen records.
TEST_F(Phases, TestARecordsAllSixteenTrialsWhateverTheirResults) {
    std::vector<Outcome> outcomes = {HELD, EARLY, {PROGRAM_FAILURE}};
    // Fills the rest of the script with hits up to the sixteen trials of the test.
    outcomes.resize(16, HIT);
    script.patient = play(outcomes);
    const ordered_json records = TestA::test(engine);
    // Only the held first trial is followed by the release slide. The early second trial stands
    // alone, and the failed third one is among the fourteen plain trials, which gives 1 + 1 + 14 =
    // 16.
    EXPECT_EQ(script.screens, (Screens{W("DiapoTest35"), B("aconsigne"), TEST_TRIAL, RELEASE, TEST_TRIAL} +
                               times(14, {TEST_TRIAL}) + Screens{W("DiapoTest38")}));
    ASSERT_EQ(records.size(), 16u);
    std::vector<ordered_json> codes(16, OK);
    codes[0] = NR;
    codes[1] = FR;
    codes[2] = NUL;
    EXPECT_EQ(codes_of(records), codes);
    for (const ordered_json& record : records) {
        EXPECT_EQ(keys_of(record),
                  (std::vector<std::string>{"img", "twait2", "img_path", "twait1", "correct", "code", "trep"}));
        ASSERT_EQ(record["img"].size(), 4u);
        // The fourth img entry keeps the drawn foreperiod in seconds with its fraction, while
        // twait1 below holds the milliseconds actually used, cut to 750.
        EXPECT_EQ(record["img"][3], 0.7506);
        EXPECT_EQ(record["twait1"], 750);
        // A null code also counts as not correct.
        EXPECT_EQ(record["correct"], record["code"] == OK);
        EXPECT_EQ(record["img_path"], IMG_DIR() + record["img"][0].get<std::string>());
    }
}

TEST_F(Phases, EscapeThenResumeInATestGivesOneRecordAndHomeEndsIt) {
    std::vector<Outcome> outcomes = {{USER_ASK_QUIT}, HIT};
    // Seventeen outcomes for sixteen trials, because the interrupted trial uses one up without
    // leaving a record.
    outcomes.resize(17, HIT);
    script.patient = play(outcomes);
    script.quit_choices = {USER_CANCEL_QUIT};
    EXPECT_EQ(TestA::test(engine).size(), 16u);
    EXPECT_EQ(script.pictures[0], script.pictures[1]) << "the resumed trial shows the same picture";

    Script home;
    home.patient = play({HIT, HIT, {USER_ASK_QUIT}});
    // This choice raises UserQuitted, whereas USER_CONFIRM_QUIT in the pre-test raises
    // UserGoToAccueil. Either way the cleanup is the last thing logged.
    home.quit_choices = {USER_CONFIRM_QUIT_ALL};
    ScriptedEngine left{home};
    EXPECT_THROW(TestA::test(left), UserQuitted);
    EXPECT_EQ(home.screens.back(), "cleanup");
    // The third picture, on which the quit was asked, is the last one shown.
    EXPECT_EQ(home.pictures.size(), 3u);
}

// ---- Tests B and C ---------------------------------------------------------------------------

// What the scripted patient does with a picture, judged against the test's target.
enum class Act { Right, Wrong, Early };

// Builds a patient that follows a list of acts, turning each into an outcome once the picture is
// known. Expectations can then be written as right or wrong although the order of the pictures is
// drawn at random.
PlayedPatient acting(std::function<bool(const std::string& kind)> is_target, std::vector<Act> acts) {
    // The queue is shared, so copies of the returned callable all draw from the same remaining
    // acts instead of each replaying the list.
    auto queue = std::make_shared<std::deque<Act>>(acts.begin(), acts.end());
    return [is_target, queue](const std::string& picture) {
        // Running out of acts is reported as a test failure, but an outcome is still returned so
        // that the phase can finish.
        if (queue->empty()) {
            ADD_FAILURE() << "no act scripted for " << picture;
            return Outcome{GOOD, 300};
        }
        const Act act = queue->front();
        queue->pop_front();
        const bool target = is_target(kind_of(picture));
        // An early release is a failure whatever the picture, so it does not depend on the target.
        if (act == Act::Early)
            return Outcome{FAUSSE_REPONSE, 50};
        // Right on a target and Wrong on another picture both mean a release; the two other
        // pairings mean holding. For example, Wrong on a non-target gives false == false, hence a
        // release.
        const bool release = (act == Act::Right) == target;
        return release ? Outcome{GOOD, 320} : Outcome{NON_REPONSE, -1};
    };
}

// The two error slides, one for a target on which the button was held and one for another picture
// on which it was released.
struct GoNoGo {
    std::string missed_target, released_non_target;
};

// The feedback of one learning trial, by the picture and what the patient did.
Screens learning_feedback(const GoNoGo& slides, bool target, Act act) {
    if (act == Act::Early)
        return {LEARNING_TRIAL, G("oopsrelachetroptot")};
    // Holding on a non-target is right but leaves the button down, so the release slide still
    // appears, without any error slide.
    if (act == Act::Right)
        return target ? Screens{LEARNING_TRIAL} : Screens{LEARNING_TRIAL, RELEASE};
    // Missing a target means the button is still held, so the release slide comes before the error
    // slide. A wrong release has nothing left to let go of.
    return target ? Screens{LEARNING_TRIAL, RELEASE, G(slides.missed_target)}
                  : Screens{LEARNING_TRIAL, G(slides.released_non_target)};
}

// The same letter is passed twice because slides take it in upper case and the instruction file in
// lower case: "G" and "g" give DiapoTest40_G and bgconsigne.svg.
Screens b_consign(const std::string& X, const std::string& x) {
    return Screens{W("DiapoTest39bis"), B("DiapoTest40_" + X)} +
           three("cliquezacesignal1", "cliquezacesignal2", "cliquezacesignal3") + Screens{W("ecranresteblanc")} +
           three("DiapoTest45_" + X, "DiapoTest46_" + X, "DiapoTest47_" + X) + Screens{W("DiapoTest48_" + X)} +
           three("relachezsignal1", "relachezsignal2", "relachezsignal3") +
           Screens{B_file("b" + x + "consigne.svg"), B("faireunessai")};
}

// The suffix puts the colour before the type, the reverse of a picture kind: targets of kind "OG"
// use the slides ending in "_GO" and the file cgoconsigne.svg.
Screens c_consign(const std::string& XY, const std::string& xy) {
    return Screens{W("DiapoTest67bis"), B("DiapoTest68_" + XY)} +
           three("cliquezacesignal1", "cliquezacesignal2", "cliquezacesignal3") + Screens{W("ecranresteblanc")} +
           three("DiapoTest73_" + XY, "DiapoTest74_" + XY, "DiapoTest75_" + XY) + Screens{W("DiapoTest76_" + XY)} +
           three("relachezsignal1", "relachezsignal2", "relachezsignal3") +
           Screens{B_file("c" + xy + "consigne.svg"), B("faireunessai")};
}

// Expected screens of attempts, from the pictures the patient was actually shown.
Screens attempts_screens(const Script& run, const GoNoGo& slides, const std::function<bool(const std::string&)>& target,
                         const std::vector<Act>& acts, const std::vector<Screens>& between) {
    // Works from the logged pictures, so it can only be called after the run and needs one picture
    // per act, with no interrupted trial in between.
    Screens screens;
    for (std::size_t i = 0; i < acts.size(); ++i) {
        screens = screens + learning_feedback(slides, target(kind_of(run.pictures.at(i))), acts[i]);
        // After the last trial of an attempt (i = 3, 7, 11) the matching entry of between is
        // added. With two entries and three attempts, i = 11 gives index 2 and adds nothing.
        if (i % 4 == 3 && i / 4 < between.size())
            screens = screens + between[i / 4];
    }
    return screens;
}

TEST_F(Phases, TestBLearningOnGreyTeachesAgainShortThenFullAndFailsAfterThreeAttempts) {
    const auto grey = [](const std::string& kind) { return kind[1] == 'G'; };
    // Wrong and Early are two failures, enough to lose each of the three attempts.
    const std::vector<Act> failing = {Act::Wrong, Act::Right, Act::Early, Act::Right};
    std::vector<Act> acts;
    for (int i = 0; i < 3; ++i)
        acts.insert(acts.end(), failing.begin(), failing.end());
    script.patient = acting(grey, acts);
    const TestA::Learning learning = TestB::apprentissage(engine, "Gris");
    EXPECT_FALSE(learning.passed);
    ASSERT_EQ(learning.attempts.size(), 3u);
    const GoNoGo slides{"DiapoTest57_G", "DiapoTest58_G"};
    // The opening slide comes once. The first repeat shows only the instruction file and the trial
    // prompt, and the second goes through the whole teaching sequence again; nothing follows the
    // third failed attempt.
    const Screens expected =
        Screens{W("DiapoTest39")} + b_consign("G", "g") +
        attempts_screens(script, slides, grey, acts,
                         {Screens{G("revoirconsigne"), B_file("bgconsigne.svg"), B("faireunessai")},
                          Screens{G("revoirconsigne")} + b_consign("G", "g")});
    EXPECT_EQ(script.screens, expected);
    for (const ordered_json& attempt : learning.attempts)
        for (const ordered_json& record : attempt) {
            // The demanded colour is stored right after the picture, a key that records of test A
            // do not have.
            EXPECT_EQ(keys_of(record), (std::vector<std::string>{"img", "color", "twait2", "img_path", "twait1",
                                                                 "correct", "code", "trep"}));
            EXPECT_EQ(record["color"], "Gris");
        }
    for (const ordered_json& attempt : learning.attempts) {
        // A multiset keeps duplicates, so a repeated kind would show up as a mismatch.
        std::multiset<std::string> kinds;
        for (const ordered_json& record : attempt)
            kinds.insert(kind_of(record["img"][0]));
        EXPECT_EQ(kinds, (std::multiset<std::string>{"OB", "OG", "VB", "VG"})) << "one picture of each kind";
    }
}

// The single wrong act stays within the one failure allowed, so learning passes on its first
// attempt and no repeat screens are expected.
TEST_F(Phases, TestBLearningJudgesEachPictureByItsColour) {
    const auto white = [](const std::string& kind) { return kind[1] == 'B'; };
    // Every kind of answer once: right, a wrong answer (one failure), right, right.
    const std::vector<Act> acts = {Act::Right, Act::Wrong, Act::Right, Act::Right};
    script.patient = acting(white, acts);
    const TestA::Learning learning = TestB::apprentissage(engine, "Blanc");
    EXPECT_TRUE(learning.passed);
    const GoNoGo slides{"DiapoTest57_B", "DiapoTest58_B"};
    EXPECT_EQ(script.screens, Screens{W("DiapoTest39")} + b_consign("B", "b") +
                                  attempts_screens(script, slides, white, acts, {}) + Screens{W("DiapoTest61")});
    const ordered_json& records = learning.attempts[0];
    // Correctness follows the act and not the movement: holding on a grey picture is as correct
    // here as releasing on a white one.
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(records[i]["correct"], acts[i] == Act::Right) << i;
}

TEST_F(Phases, TestCLearningOnGreyObjectsShowsTwoTargetsAndTwoOtherKindsPerAttempt) {
    const auto grey_object = [](const std::string& kind) { return kind == "OG"; };
    // Two wrong acts lose the first attempt and four right ones pass the second, so the expected
    // screens contain the short repeat once.
    const std::vector<Act> acts = {Act::Wrong, Act::Wrong, Act::Right, Act::Right,
                                   Act::Right, Act::Right, Act::Right, Act::Right};
    script.patient = acting(grey_object, acts);
    const TestA::Learning learning = TestC::apprentissage(engine, "Gris", "Objet");
    EXPECT_TRUE(learning.passed);
    const GoNoGo slides{"DiapoTest87_GO", "DiapoTest88_GO"};
    EXPECT_EQ(script.screens,
              Screens{W("DiapoTest67")} + c_consign("GO", "go") +
                  attempts_screens(script, slides, grey_object, acts,
                                   {Screens{G("revoirconsigne"), B_file("cgoconsigne.svg"), B("faireunessai")}}) +
                  Screens{W("DiapoTest91")});
    for (const ordered_json& attempt : learning.attempts) {
        std::multiset<std::string> kinds;
        for (const ordered_json& record : attempt) {
            kinds.insert(kind_of(record["img"][0]));
            EXPECT_EQ(keys_of(record), (std::vector<std::string>{"img", "color", "type", "twait2", "img_path", "twait1",
                                                                 "correct", "code", "trep"}));
            EXPECT_EQ(record["type"], "Objet");
        }
        EXPECT_EQ(kinds.count("OG"), 2u);
        // Three distinct kinds among four pictures, two of them targets, means that the two others
        // differ from each other.
        EXPECT_EQ(std::set<std::string>(kinds.begin(), kinds.end()).size(), 3u);
    }
}

// With "VB" as target the others are "VG", "OB" and "OG", which form three unordered pairs. The
// multiset ignores the order of the pictures, so the draws collected should come to exactly those
// three.
TEST_F(Phases, TestCLearningPicturesCoverEveryPairOfOtherKinds) {
    std::set<std::multiset<std::string>> draws;
    // Many draws are needed because the pairs come up by chance: if they are equally likely,
    // missing one in 300 draws is practically impossible.
    for (int draw = 0; draw < 300; ++draw) {
        std::multiset<std::string> kinds;
        for (const Picture& picture : TestC::tire_apprentissage("Blanc", "Vivant"))
            kinds.insert(kind_of(picture.path));
        EXPECT_EQ(kinds.count("VB"), 2u);
        draws.insert(kinds);
    }
    EXPECT_EQ(draws.size(), 3u);
}

struct TestProperCase {
    std::string name;
    std::function<ordered_json(Engine&)> run;
    std::function<bool(const std::string& kind)> target;
    // Sixteen trials for B and twenty for C.
    std::size_t trials;
    Screens opening, closing;
    // Key order is checked as well; here correct comes last, unlike in the learning records.
    std::vector<std::string> keys;
};

TEST_F(Phases, TestsBAndCJudgeEachTrialAndShowOnlyTheReleaseSlide) {
    const std::vector<TestProperCase> cases = {
        {"B on white",
         [](Engine& e) { return TestB::test(e, "Blanc"); },
         [](const std::string& kind) { return kind[1] == 'B'; },
         16,
         {W("DiapoTest62"), B_file("bbconsigne.svg")},
         {W("DiapoTest66")},
         {"img", "twait2", "img_path", "twait1", "color", "code", "trep", "correct"}},
        {"C on white living things",
         [](Engine& e) { return TestC::test(e, "Blanc", "Vivant"); },
         [](const std::string& kind) { return kind == "VB"; },
         20,
         {W("DiapoTest92"), B_file("cbvconsigne.svg")},
         {W("DiapoTest98")},
         {"img", "twait2", "img_path", "twait1", "color", "type", "code", "trep", "correct"}},
    };
    for (const TestProperCase& c : cases) {
        // Right acts throughout except the first two, so a wrong answer and an early release are
        // both covered whichever pictures are drawn.
        std::vector<Act> acts(c.trials, Act::Right);
        acts[0] = Act::Wrong;
        acts[1] = Act::Early;
        Script run;
        run.patient = acting(c.target, acts);
        ScriptedEngine scripted{run};
        const ordered_json records = c.run(scripted);
        ASSERT_EQ(records.size(), c.trials) << c.name;
        Screens trials;
        for (std::size_t i = 0; i < c.trials; ++i) {
            trials.push_back(TEST_TRIAL);
            // The release slide follows from the button being held, not from an error: a right
            // hold on a non-target brings it up as well. No error slides are expected in the test
            // proper.
            if (records[i]["code"] == NR)
                trials.push_back(RELEASE);
        }
        EXPECT_EQ(run.screens, c.opening + trials + c.closing) << c.name;
        for (std::size_t i = 0; i < c.trials; ++i) {
            const bool target = c.target(kind_of(run.pictures[i]));
            EXPECT_EQ(records[i]["correct"], acts[i] == Act::Right) << c.name << i;
            // The code tells what the button did, not whether it was right. A right hold on a
            // non-target is "NR" with correct true, and a wrong release on one is "OK" with
            // correct false.
            EXPECT_EQ(records[i]["code"], acts[i] == Act::Early ? FR : ((acts[i] == Act::Right) == target ? OK : NR));
            EXPECT_EQ(keys_of(records[i]), c.keys) << c.name;
            EXPECT_EQ(records[i]["twait1"], 750);
            EXPECT_EQ(records[i]["color"], "Blanc");
        }
    }
}

// A test proper drawn for another target than the one it judges would still have the right
// length and judge every trial by its picture; what shows the target handed to the draw is
// where that target's pictures sit and how their foreperiods are split.
TEST(DrawnTarget, TestsBAndCDrawTheirTestAroundTheTargetTheyJudge) {
    // Uses settings under which foreperiods are either short or long, so the split can be
    // measured. The folder has to live until the last draw.
    const ProtocolFolder folder{split_settings()};
    struct Case {
        std::string name;
        std::function<ordered_json(Engine&)> run;
        // The demand is written as the draw expects it: the colour initial for B, and the type
        // initial then the colour initial for C, so "Gris" with "Vivant" becomes "VG".
        std::string test, demand;
    };
    const std::vector<Case> cases = {
        {"B on white", [](Engine& e) { return TestB::test(e, "Blanc"); }, "B", "B"},
        {"B on grey", [](Engine& e) { return TestB::test(e, "Gris"); }, "B", "G"},
        {"C living things on white", [](Engine& e) { return TestC::test(e, "Blanc", "Vivant"); }, "C", "VB"},
        {"C living things on grey", [](Engine& e) { return TestC::test(e, "Gris", "Vivant"); }, "C", "VG"},
        {"C objects on white", [](Engine& e) { return TestC::test(e, "Blanc", "Objet"); }, "C", "OB"},
        {"C objects on grey", [](Engine& e) { return TestC::test(e, "Gris", "Objet"); }, "C", "OG"},
    };
    for (const Case& c : cases)
        for (int draw = 0; draw < 10; ++draw) {
            Script run;
            // A patient who holds on every picture needs no scripted list, and it makes correct
            // true for exactly the non-targets.
            run.patient = [](const std::string&) { return Outcome{NON_REPONSE, -1}; };
            ScriptedEngine scripted{run};
            const ordered_json records = c.run(scripted);
            choiximagesstimora3::Sequence kinds;
            std::vector<double> foreperiods;
            int targets = 0;
            for (const ordered_json& record : records) {
                kinds.push_back(kind_of(record["img"][0]));
                // Back to seconds for the range checks. The fraction of a millisecond already
                // dropped does not matter: 1.9997 s is stored as 1999 and read as 1.999, still
                // short.
                foreperiods.push_back(record["twait1"].get<double>() / 1000.0);
                const bool target = is_drawn_target(c.test, c.demand, kinds.back());
                targets += target;
                EXPECT_EQ(record["correct"], !target) << c.name << ": holding is right for exactly the others";
            }
            // Both tests have eight targets, although C has four more trials; this matches the 2 +
            // 4 + 2 by position checked below.
            EXPECT_EQ(targets, 8) << c.name;
            EXPECT_TRUE(choiximagesstimora3::isOK(kinds, c.test, c.demand)) << c.name;
            expect_foreperiods_split(kinds, foreperiods, c.test, c.demand);
        }
}

// In contrast to test A, which stores a failed trial and goes on, test C raises on the second
// trial and shows nothing after it.
TEST_F(Phases, TestsBAndCStopOnAnEngineFailureEvenInTheTestProper) {
    script.patient = play({HIT, {PROGRAM_FAILURE}});
    EXPECT_THROW(TestC::test(engine, "Gris", "Vivant"), std::runtime_error);
    EXPECT_EQ(script.pictures.size(), 2u);
    EXPECT_EQ(script.screens.back(), TEST_TRIAL);
    EXPECT_EQ(script.cleanups, 0) << "the runner, not the phase, releases the engine";
}

} // namespace
