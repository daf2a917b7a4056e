// Scoring on small hand-made records whose figures are known by hand.

#include "tools/service/scoring.h"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using nlohmann::ordered_json;
using scoring::Stage;

namespace {

// Typed as a pointer to characters so that it fits trial()'s `code`, which turns it into a JSON
// null.
const char* const NO_CODE = nullptr;

// One trial record as the protocol writes it. `kind` is a kind code ("VB", "OG");
// `foreperiod_s` is given for the trials of a test proper only.
ordered_json trial(const std::string& kind, const char* code, int trep, bool correct,
                   std::optional<double> foreperiod_s = std::nullopt, const ordered_json& target = {}) {
    // The first letter picks the type and the second the colour: "OG" gives "Objet" and "Gris". A
    // letter other than V or B falls to the second choice without an error.
    const std::string type = kind[0] == 'V' ? "Vivant" : "Objet";
    const std::string colour = kind[1] == 'B' ? "Blanc" : "Gris";
    // Three elements for the pre-test and learning, four once a foreperiod is added. Scoring
    // refuses a trial of a test proper whose list is shorter than four.
    ordered_json img = {kind + "_chat.svg", type, colour};
    if (foreperiod_s)
        img.push_back(*foreperiod_s);
    ordered_json record = {{"img", img}, {"twait2", 3000}, {"img_path", "/x/" + kind + "_chat.svg"}};
    // Seconds become whole milliseconds by truncation, so 4.4999 s is stored as 4499.
    record["twait1"] = foreperiod_s ? static_cast<int>(*foreperiod_s * 1000) : 2000;
    // The target's keys go straight into the trial, so `grey` adds "color" alone and
    // `white_objects` adds "color" and "type". The default target adds nothing.
    for (const auto& [key, value] : target.items())
        record[key] = value;
    record["correct"] = correct;
    // Both arms are wrapped in ordered_json because a string and a null have no common type of
    // their own.
    record["code"] = code ? ordered_json(code) : ordered_json(nullptr);
    record["trep"] = trep;
    return record;
}

// The smallest record that scoring accepts: it has no results, so callers add the phases they
// need.
ordered_json patient() {
    return {
        {"clinicien", "dr.zoé@clinique.fr"}, {"code_patient", std::string(64, 'A')}, {"testdate", "2024-05-03-1425"}};
}

// A record holding one test proper and a passed learning phase of one perfect attempt.
ordered_json with_test(const std::string& letter, const std::vector<ordered_json>& trials,
                       const ordered_json& target = {}) {
    ordered_json record = patient();
    ordered_json attempt = ordered_json::array();
    for (const char* kind : {"VB", "VG", "OB", "OG"})
        attempt.push_back(trial(kind, "OK", 300, true, std::nullopt, target));
    // The phase holds a list of attempts, each a list of trials. The explicit array() keeps that
    // outer level although there is one attempt.
    record["apprentissage" + letter] = ordered_json::array({attempt});
    record["test" + letter] = trials;
    return record;
}

// Trials carrying one of these are judged against it: with `grey`, VG and OG are targets and VB
// and OB are not. Trials without a target, as in test A here, count every picture as a target.
const ordered_json grey = {{"color", "Gris"}};
const ordered_json white_objects = {{"color", "Blanc"}, {"type", "Objet"}};

// The cases fill this by position, so the order of the fields matters: seven counts, accuracy,
// then the times. An empty optional means that scoring must give no figure, which is different
// from a figure of zero.
struct Expected {
    std::size_t trials, hits, omissions, commissions, correct_rejections, anticipations, no_result;
    std::optional<double> accuracy;
    std::optional<double> median, mean, sd;
    std::optional<double> short_median, long_median;
};

struct Case {
    const char* what;
    std::size_t test; // 0 for A, 1 for B, 2 for C
    ordered_json record;
    Expected expected;
};

// The check for presence has to be an ASSERT, as it returns before an empty optional is
// dereferenced. It leaves this helper only, so the caller goes on to its next figure.
void expect_near(const std::optional<double>& actual, const std::optional<double>& expected, const char* what,
                 const char* figure) {
    ASSERT_EQ(actual.has_value(), expected.has_value()) << what << ": " << figure;
    if (expected) {
        EXPECT_NEAR(*actual, *expected, 1e-3) << what << ": " << figure;
    }
}

TEST(Scoring, CountsAndTimesOfTestsProper) {
    // In the first case the times 300, 320, 340 and 400 have the median (320 + 340) / 2 = 330 and
    // the mean 1360 / 4 = 340. The squared distances from the mean, 1600, 400, 0 and 3600, are
    // divided by n - 1 = 3 for the deviation. Foreperiods of 2.0 and 4.4999 s are short, giving
    // 310; 4.5 and 7.0 s are long, giving 370. The pair 4.4999 and 4.5 thus pins the limit, which
    // itself belongs to the long group.
    const std::vector<Case> cases = {
        {"all correct",
         0,
         with_test("A", {trial("VB", "OK", 300, true, 2.0), trial("OG", "OK", 320, true, 4.4999),
                         trial("VG", "OK", 340, true, 4.5), trial("OB", "OK", 400, true, 7.0)}),
         {4, 4, 0, 0, 0, 0, 0, 100.0, 330.0, 340.0, std::sqrt((1600.0 + 400 + 0 + 3600) / 3), 310.0, 370.0}},
        {"an omission",
         0,
         with_test("A", {trial("VB", "OK", 300, true, 2.0), trial("OG", "NR", -1, false, 5.0),
                         trial("VG", "OK", 350, true, 5.0)}),
         {3, 2, 1, 0, 0, 0, 0, 200.0 / 3, 325.0, 325.0, std::sqrt(1250.0), 300.0, 350.0}},
        {"a commission error and a correct rejection on grey targets",
         1,
         with_test("B",
                   {trial("VG", "OK", 410, true, 2.0, grey), trial("VB", "OK", 290, false, 2.0, grey),
                    trial("OB", "NR", -1, true, 5.0, grey), trial("OG", "NR", -1, false, 5.0, grey)},
                   grey),
         {4, 1, 1, 1, 1, 0, 0, 50.0, 410.0, 410.0, std::nullopt, 410.0, std::nullopt}},
        {"anticipations on a target and on a non-target, whatever time the engine gave",
         2,
         with_test("C",
                   {trial("OB", "FR", 17, false, 2.0, white_objects), trial("VB", "FR", -3, false, 5.0, white_objects),
                    trial("OB", "OK", 500, true, 5.0, white_objects), trial("OG", "NR", -1, true, 2.0, white_objects)},
                   white_objects),
         {4, 1, 0, 0, 1, 2, 0, 50.0, 500.0, 500.0, std::nullopt, std::nullopt, 500.0}},
        {"a trial that could not be run is stored with a null code",
         0,
         with_test("A", {trial("VB", "OK", 300, true, 2.0), trial("VG", NO_CODE, -1, false, 2.0),
                         trial("OB", "NR", -1, false, 6.0)}),
         {3, 1, 1, 0, 0, 0, 1, 50.0, 300.0, 300.0, std::nullopt, 300.0, std::nullopt}},
        {"no trial with a result",
         0,
         with_test("A", {trial("VB", NO_CODE, -1, false, 2.0)}),
         {1, 0, 0, 0, 0, 0, 1, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
    };
    // Accuracy is hits plus correct rejections over the trials that have a result. The commission
    // case gives (1 + 1) / 4 = 50 %. The null code case has three trials but divides by two, 1 / 2
    // = 50 %, and with no result at all there is no accuracy. Anticipations stay in the divisor:
    // the case of test C is also (1 + 1) / 4.
    for (const Case& c : cases) {
        const scoring::Results results = scoring::score(c.record);
        const scoring::TestResult& test = results.tests[c.test];
        // Stops the whole test, since the counts of a test that is not done would only add
        // misleading failures.
        ASSERT_EQ(test.stage, Stage::done) << c.what;
        const scoring::Counts& counts = test.counts;
        const Expected& e = c.expected;
        EXPECT_EQ(counts.trials, e.trials) << c.what;
        EXPECT_EQ(counts.hits, e.hits) << c.what;
        EXPECT_EQ(counts.omissions, e.omissions) << c.what;
        EXPECT_EQ(counts.commissions, e.commissions) << c.what;
        EXPECT_EQ(counts.correct_rejections, e.correct_rejections) << c.what;
        EXPECT_EQ(counts.anticipations, e.anticipations) << c.what;
        EXPECT_EQ(counts.no_result, e.no_result) << c.what;
        expect_near(counts.accuracy, e.accuracy, c.what, "accuracy");
        // Only hits give times. The 290 ms of a commission error and the 17 ms of an anticipation
        // must stay out of the median and the mean.
        EXPECT_EQ(counts.times.n, e.hits) << c.what;
        expect_near(counts.times.median, e.median, c.what, "median");
        expect_near(counts.times.mean, e.mean, c.what, "mean");
        expect_near(counts.times.sd, e.sd, c.what, "sd");
        expect_near(counts.times_short.median, e.short_median, c.what, "short median");
        expect_near(counts.times_long.median, e.long_median, c.what, "long median");
        // Each hit belongs to one of the two foreperiod groups, so none may be lost or counted
        // twice at the limit.
        EXPECT_EQ(counts.times_short.n + counts.times_long.n, counts.times.n) << c.what;
    }
}

TEST(Scoring, SpreadOfTimes) {
    // With no times there is a count of zero and no median, rather than a median of 0 ms that
    // could pass for a measurement.
    EXPECT_EQ(scoring::spread({}).n, 0u);
    EXPECT_FALSE(scoring::spread({}).median);
    const scoring::Spread one = scoring::spread({250});
    EXPECT_EQ(*one.median, 250);
    EXPECT_EQ(*one.mean, 250);
    // The deviation divides by n - 1, which is zero for a single time, so there is none.
    EXPECT_FALSE(one.sd);
    // Unsorted input; an odd count takes the middle value.
    const scoring::Spread odd = scoring::spread({500, 300, 400});
    EXPECT_EQ(*odd.median, 400);
    // The distances from the mean 400 are -100, 0 and 100, so the result is the square root of
    // 20000 / 2, which is 100.
    EXPECT_DOUBLE_EQ(*odd.sd, 100);
}

TEST(Scoring, LearningPhasesAndHowFarTheBatteryWent) {
    ordered_json record = patient();
    record["prealable"] = {trial("VB", "FR", 5, false), trial("VB", "NR", -1, false), trial("VB", "OK", 420, true)};
    // Test A: a failed first attempt (two failures), a passed second (one failure).
    record["apprentissageA"] = {{trial("VB", "NR", -1, false), trial("VG", "FR", 4, false),
                                 trial("OB", "OK", 300, true), trial("OG", "OK", 310, true)},
                                {trial("VB", "OK", 280, true), trial("VG", "OK", 290, true),
                                 trial("OB", NO_CODE, -1, false), trial("OG", "NR", -1, false)}};
    // A lone trial needs array() to be a list; the longer lists of trials here become arrays from
    // their braces.
    record["testA"] = ordered_json::array({trial("VB", "OK", 300, true, 2.0)});
    // Test B: three failed attempts; a held non-target is right, a released one a failure.
    const ordered_json failed = {
        trial("VG", "NR", -1, false, std::nullopt, grey), trial("VB", "OK", 250, false, std::nullopt, grey),
        trial("OB", "NR", -1, true, std::nullopt, grey), trial("OG", "OK", 330, true, std::nullopt, grey)};
    record["apprentissageB"] = {failed, failed, failed};
    record["testB"] = "apprentissage non concluant";

    const scoring::Results results = scoring::score(record);
    ASSERT_EQ(results.pretest.size(), 3u);
    EXPECT_EQ(results.pretest[0].outcome, scoring::Outcome::anticipation);
    EXPECT_EQ(results.pretest[1].outcome, scoring::Outcome::omission);
    EXPECT_EQ(results.pretest[2].outcome, scoring::Outcome::hit);

    const scoring::TestResult& a = results.tests[0];
    EXPECT_EQ(a.stage, Stage::done);
    ASSERT_EQ(a.attempts.size(), 2u);
    EXPECT_EQ(a.attempts[0].failures, 2);
    EXPECT_EQ(a.attempts[1].failures, 1) << "a trial without a result is no failure";

    const scoring::TestResult& b = results.tests[1];
    EXPECT_EQ(b.stage, Stage::learning_failed);
    // testB holds a text and no trials, so the target can only come from the learning trials.
    EXPECT_EQ(b.target_colour, "Gris");
    EXPECT_FALSE(b.target_type);
    ASSERT_EQ(b.attempts.size(), 3u);
    // In each attempt the missed VG and the released VB are the two failures. The OB that was held
    // is a non-target and adds none.
    for (const scoring::Attempt& attempt : b.attempts)
        EXPECT_EQ(attempt.failures, 2);
    EXPECT_EQ(b.attempts[0].trials[2].outcome, scoring::Outcome::correct_rejection);
    EXPECT_TRUE(b.trials.empty());

    // Neither of C's keys is in the record, which sets this stage apart from a learning phase that
    // was failed.
    EXPECT_EQ(results.tests[2].stage, Stage::not_reached);

    // A battery that stopped during test C proper keeps C's learning phase only.
    record["testB"] = ordered_json::array({trial("VG", "OK", 300, true, 2.0, grey)});
    // Two levels of array() for one attempt of one trial. With this key present and testC absent,
    // the stage is test_not_run instead of not_reached.
    record["apprentissageC"] =
        ordered_json::array({ordered_json::array({trial("OB", "OK", 300, true, std::nullopt, white_objects)})});
    const scoring::Results stopped = scoring::score(record);
    EXPECT_EQ(stopped.tests[1].stage, Stage::done);
    EXPECT_EQ(stopped.tests[2].stage, Stage::test_not_run);
    EXPECT_EQ(stopped.tests[2].target_type, "Objet");

    // A record with no results at all is still a record.
    const scoring::Results empty = scoring::score(patient());
    EXPECT_TRUE(empty.pretest.empty());
    for (const scoring::TestResult& test : empty.tests)
        EXPECT_EQ(test.stage, Stage::not_reached);
}

TEST(Scoring, RecordsLackingWhatTheServiceReadsAreRefusedNamingThePlace) {
    // `change` spoils one thing in a sound record, and `message` is the full text expected of the
    // error, so rewording a message in the scoring means changing it here too.
    struct Damage {
        const char* what;
        std::function<void(ordered_json&)> change;
        const char* message;
    };
    // Messages count trials and attempts from 1, while the JSON indexes count from 0: removing the
    // code of testA[1] is reported as trial 2.
    const std::vector<Damage> damages = {
        {"no patient code", [](ordered_json& r) { r.erase("code_patient"); },
         "the record has no patient code (key \"code_patient\")"},
        {"a test date that is a number", [](ordered_json& r) { r["testdate"] = 2024; },
         "the record's test date (key \"testdate\") is not a text"},
        {"a trial without code", [](ordered_json& r) { r["testA"][1].erase("code"); },
         "testA, trial 2: the key \"code\" is missing"},
        {"a response time in text", [](ordered_json& r) { r["testA"][0]["trep"] = "300"; },
         "testA, trial 1: \"trep\" is not a whole number of milliseconds"},
        {"an unknown code", [](ordered_json& r) { r["testA"][0]["code"] = "KO"; },
         "testA, trial 1: \"code\" holds the unknown code \"KO\""},
        {"a test proper without foreperiods", [](ordered_json& r) { r["testA"][0]["img"].erase(3); },
         "testA, trial 1: \"img\" is not a list of 4 elements"},
        {"a learning attempt that is not a list", [](ordered_json& r) { r["apprentissageA"][0] = 4; },
         "apprentissageA, attempt 1: is not a list"},
        {"another text than the failed learning", [](ordered_json& r) { r["testA"] = "annulé"; },
         "testA: holds the text \"annulé\" instead of trial records"},
        {"not an object", [](ordered_json& r) { r = ordered_json::array(); }, "the JSON text is not a patient record"},
    };
    for (const Damage& damage : damages) {
        // Built afresh for each damage, so that one change cannot hide or cause the error expected
        // of the next.
        ordered_json record = with_test("A", {trial("VB", "OK", 300, true, 2.0), trial("VG", "OK", 310, true, 2.0)});
        damage.change(record);
        try {
            // The line after this is reached only if the record was accepted. An exception of
            // another type is not caught here and fails the test as well.
            scoring::score(record);
            ADD_FAILURE() << damage.what << ": accepted";
        } catch (const scoring::RecordError& e) {
            EXPECT_EQ(std::string(e.what()), damage.message) << damage.what;
        }
    }

    // The learning trials name a grey target but the trial proper names none, and the one does not
    // stand in for the other.
    ordered_json no_target = with_test("B", {trial("VG", "OK", 300, true, 2.0)}, grey);
    no_target["testB"][0].erase("color");
    EXPECT_THROW(scoring::score(no_target), scoring::RecordError);
    // The conflict is between phases: learning says "Gris" and the first trial proper says
    // "Blanc". That is why trial 1 of testB can already disagree with trials before it.
    ordered_json two_targets = with_test("B", {trial("VG", "OK", 300, true, 2.0, {{"color", "Blanc"}})}, grey);
    try {
        scoring::score(two_targets);
        ADD_FAILURE() << "two targets accepted";
    } catch (const scoring::RecordError& e) {
        EXPECT_EQ(std::string(e.what()), "testB, trial 1: names another target than the trials before it");
    }
}

} // namespace
