/*
 * Turns a patient record in JSON into scored results. score() checks the identification texts,
 * then reads the pre-test and tests A, B and C; read_trials() passes each trial through
 * TrialReader, which validates its fields, and judge(), which gives it an outcome. The counts and
 * time statistics of a test proper are computed from those outcomes, so judging has to come first.
 * A malformed record stops the scoring with a RecordError that says where the trouble is.
 */
#include "tools/service/scoring.h"

#include "velorin_core/TestRunner.h"

#include <algorithm>
#include <cmath>
#include <numeric>

using nlohmann::ordered_json;

namespace scoring {

namespace {

// Which pictures ask for a release in a phase.
struct Target {
    std::optional<std::string> colour; // any colour when absent
    std::optional<std::string> type;   // any type when absent

    // An absent criterion accepts everything, so the empty Target used for the pre-test and test A
    // makes every picture a target.
    bool matches(const Trial& trial) const {
        return (!colour || trial.colour == *colour) && (!type || trial.type == *type);
    }
};

// Reads the trial records of one phase, naming each place it finds wrong.
class TrialReader {
public:
    explicit TrialReader(std::string place) : place(std::move(place)) {}

    Trial read(const ordered_json& record, bool test_proper) const {
        if (!record.is_object())
            fail("is not a trial record");
        Trial trial;
        const ordered_json& img = member(record, "img");
        // Trials of a test proper need the foreperiod as a fourth element; pre-test and learning
        // trials need only picture, type and colour. Longer lists are accepted and their extra
        // elements ignored.
        const std::size_t img_size = test_proper ? 4 : 3;
        if (!img.is_array() || img.size() < img_size)
            fail("\"img\" is not a list of " + std::to_string(img_size) + " elements");
        for (std::size_t i = 0; i < 3; ++i)
            if (!img[i].is_string())
                fail("\"img\" has no text as its element " + std::to_string(i + 1));
        trial.picture = img[0].get<std::string>();
        trial.type = img[1].get<std::string>();
        trial.colour = img[2].get<std::string>();
        if (test_proper) {
            if (!img[3].is_number())
                fail("\"img\" has no foreperiod in seconds as its fourth element");
            trial.foreperiod_s = img[3].get<double>();
        }
        trial.twait1 = whole_number(record, "twait1");
        trial.trep = whole_number(record, "trep");
        const ordered_json& correct = member(record, "correct");
        if (!correct.is_boolean())
            fail("\"correct\" is neither true nor false");
        trial.correct = correct.get<bool>();
        // The key must be present, but null is a valid value: it leaves trial.code empty, which
        // judge() turns into no_result. Unknown codes are refused here because judge() takes
        // whatever is neither FR nor OK as NR.
        const ordered_json& code = member(record, "code");
        if (code.is_string()) {
            trial.code = code.get<std::string>();
            if (*trial.code != "OK" && *trial.code != "NR" && *trial.code != "FR")
                fail("\"code\" holds the unknown code \"" + *trial.code + "\"");
        } else if (!code.is_null()) {
            fail("\"code\" is neither a code nor null");
        }
        return trial;
    }

    // The target a trial record of test B or C names in its "color" and "type" keys.
    std::string target_text(const ordered_json& record, const std::string& key) const {
        const ordered_json& value = member(record, key);
        if (!value.is_string())
            fail("\"" + key + "\" (the test's target) is not a text");
        return value.get<std::string>();
    }

    // The message starts with the place given at construction, for instance: testB, trial 3: the
    // key "trep" is missing.
    [[noreturn]] void fail(const std::string& what) const { throw RecordError(place + ": " + what); }

private:
    const ordered_json& member(const ordered_json& record, const std::string& key) const {
        const auto found = record.find(key);
        if (found == record.end())
            fail("the key \"" + key + "\" is missing");
        return *found;
    }

    std::int64_t whole_number(const ordered_json& record, const std::string& key) const {
        const ordered_json& value = member(record, key);
        // A number written with a fraction, such as 350.0, is refused even though its value is
        // whole.
        if (!value.is_number_integer())
            fail("\"" + key + "\" is not a whole number of milliseconds");
        return value.get<std::int64_t>();
    }

    std::string place;
};

// The outcome comes from the code and the target alone; the record's own "correct" flag is not
// consulted. FR is an anticipation whatever the picture. OK is a hit on a target and a commission
// on another picture, while NR is an omission on a target and a correct rejection otherwise.
void judge(Trial& trial, const Target& target) {
    trial.target = target.matches(trial);
    if (!trial.code)
        trial.outcome = Outcome::no_result;
    else if (*trial.code == "FR")
        trial.outcome = Outcome::anticipation;
    else if (*trial.code == "OK")
        trial.outcome = trial.target ? Outcome::hit : Outcome::commission;
    else
        trial.outcome = trial.target ? Outcome::omission : Outcome::correct_rejection;
}

const ordered_json& list_of(const ordered_json& value, const std::string& place) {
    if (!value.is_array())
        throw RecordError(place + ": is not a list");
    return value;
}

// Reads the trials of one phase. In tests B and C the records carry the target; every
// record of one phase must name the same one.
std::vector<Trial> read_trials(const ordered_json& records, const std::string& place, bool test_proper,
                               const std::string& letter, Target& target) {
    std::vector<Trial> trials;
    // list_of() is evaluated before the first record is indexed, so a value that is not a list
    // raises a RecordError naming the phase.
    for (std::size_t i = 0; i < list_of(records, place).size(); ++i) {
        const TrialReader reader(place + ", trial " + std::to_string(i + 1));
        Trial trial = reader.read(records[i], test_proper);
        if (letter == "B" || letter == "C") {
            Target named{reader.target_text(records[i], "color"), std::nullopt};
            if (letter == "C")
                named.type = reader.target_text(records[i], "type");
            // An empty colour means that no target has been named yet, since tests B and C must
            // give one. The first record sets the target and later ones have to agree. read_test()
            // passes the same Target for every learning attempt and for the test proper, so the
            // agreement holds across them too.
            if (!target.colour)
                target = named;
            else if (named.colour != target.colour || named.type != target.type)
                reader.fail("names another target than the trials before it");
        }
        judge(trial, target);
        trials.push_back(std::move(trial));
    }
    return trials;
}

// The stage follows from which keys are present. Learning trials set test_not_run, which the
// test's own key then replaces with learning_failed or done. With neither key the result keeps its
// initial stage.
TestResult read_test(const ordered_json& record, const std::string& letter) {
    TestResult result;
    result.letter = letter;
    Target target;
    const std::string learning_key = "apprentissage" + letter;
    const std::string test_key = "test" + letter;
    const auto learning = record.find(learning_key);
    if (learning != record.end()) {
        for (std::size_t a = 0; a < list_of(*learning, learning_key).size(); ++a) {
            Attempt attempt;
            attempt.trials =
                read_trials((*learning)[a], learning_key + ", attempt " + std::to_string(a + 1), false, letter, target);
            // Trials without a result are not failures and do not add to this number.
            attempt.failures = static_cast<int>(std::count_if(attempt.trials.begin(), attempt.trials.end(),
                                                              [](const Trial& t) { return t.failure(); }));
            result.attempts.push_back(std::move(attempt));
        }
        result.stage = Stage::test_not_run;
    }
    const auto test = record.find(test_key);
    if (test != record.end()) {
        // In place of the trial list the record may hold one agreed text, meaning that the
        // learning failed; another text is an error. The trials and counts then stay as
        // initialised.
        if (test->is_string()) {
            if (test->get<std::string>() != TestRunner::LEARNING_FAILED)
                throw RecordError(test_key + ": holds the text \"" + test->get<std::string>() +
                                  "\" instead of trial records");
            result.stage = Stage::learning_failed;
        } else {
            result.trials = read_trials(*test, test_key, true, letter, target);
            result.stage = Stage::done;
            result.counts = count(result.trials);
        }
    }
    result.target_colour = target.colour;
    result.target_type = target.type;
    return result;
}

} // namespace

const char* outcome_name(Outcome outcome) {
    switch (outcome) {
    case Outcome::hit: return "hit";
    case Outcome::omission: return "omission";
    case Outcome::commission: return "commission";
    case Outcome::correct_rejection: return "correct_rejection";
    case Outcome::anticipation: return "anticipation";
    case Outcome::no_result: return "no_result";
    }
    return "no_result";
}

bool Trial::failure() const {
    return outcome == Outcome::omission || outcome == Outcome::commission || outcome == Outcome::anticipation;
}

// A commission has a time as well as a hit, but count() uses only the times of hits in its
// statistics.
std::optional<std::int64_t> Trial::response_time() const {
    if (outcome == Outcome::hit || outcome == Outcome::commission)
        return trep;
    return std::nullopt;
}

std::optional<std::string> Trial::foreperiod_class() const {
    if (!foreperiod_s)
        return std::nullopt;
    // A foreperiod exactly at the limit is "long".
    return *foreperiod_s < SHORT_FOREPERIOD_BELOW_S ? "short" : "long";
}

// Takes its values by copy because it sorts them. For 300, 320, 400 and 500 the median is (320 +
// 400) / 2 = 360, the mean 380 and the sample standard deviation, with n - 1 as divisor, about
// 90.9. Without values only n is set, and a single value leaves sd unassigned.
Spread spread(std::vector<double> values) {
    Spread result;
    result.n = values.size();
    if (values.empty())
        return result;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    result.median = values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
    const double mean = std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
    result.mean = mean;
    if (values.size() >= 2) {
        double squares = 0;
        for (const double value : values)
            squares += (value - mean) * (value - mean);
        result.sd = std::sqrt(squares / static_cast<double>(values.size() - 1));
    }
    return result;
}

Counts count(const std::vector<Trial>& trials) {
    Counts counts;
    std::vector<double> times;
    std::vector<double> times_short;
    std::vector<double> times_long;
    for (const Trial& trial : trials) {
        ++counts.trials;
        switch (trial.outcome) {
        case Outcome::hit: ++counts.hits; break;
        case Outcome::omission: ++counts.omissions; break;
        case Outcome::commission: ++counts.commissions; break;
        case Outcome::correct_rejection: ++counts.correct_rejections; break;
        case Outcome::anticipation: ++counts.anticipations; break;
        case Outcome::no_result: ++counts.no_result; break;
        }
        if (trial.outcome != Outcome::hit)
            continue;
        const auto time = static_cast<double>(trial.trep);
        times.push_back(time);
        // A hit without a foreperiod enters the overall times but neither of the two classes.
        if (const auto fore = trial.foreperiod_class())
            (*fore == "short" ? times_short : times_long).push_back(time);
    }
    // Trials without a result are left out of the divisor, while anticipations stay in it. With 10
    // trials, 1 of them without a result, 6 hits and 2 correct rejections, accuracy is 100 * 8 /
    // 9, about 88.9. When no trial has a result it is not assigned, which avoids a division by
    // zero.
    if (const std::size_t answered = counts.trials - counts.no_result; answered > 0)
        counts.accuracy =
            100.0 * static_cast<double>(counts.hits + counts.correct_rejections) / static_cast<double>(answered);
    counts.times = spread(std::move(times));
    counts.times_short = spread(std::move(times_short));
    counts.times_long = spread(std::move(times_long));
    return counts;
}

std::string text_of(const ordered_json& record, const std::string& key, const std::string& meaning) {
    const auto found = record.find(key);
    if (found == record.end())
        throw RecordError("the record has no " + meaning + " (key \"" + key + "\")");
    if (!found->is_string())
        throw RecordError("the record's " + meaning + " (key \"" + key + "\") is not a text");
    return found->get<std::string>();
}

Results score(const ordered_json& record) {
    if (!record.is_object())
        throw RecordError("the JSON text is not a patient record");
    // These calls serve as checks: the returned texts are dropped, and a missing or non-text value
    // throws before any trial is read.
    text_of(record, "code_patient", "patient code");
    text_of(record, "testdate", "test date");
    text_of(record, "clinicien", "clinician code");
    Results results;
    if (const auto pretest = record.find("prealable"); pretest != record.end()) {
        // With no letter, read_trials() does not look for target keys, so this stays empty and
        // each pre-test picture counts as a target.
        Target any;
        results.pretest = read_trials(*pretest, "prealable", false, "", any);
    }
    // The order fixes which test each place in results.tests holds, and there must be a letter for
    // every place.
    const char* letters[] = {"A", "B", "C"};
    for (std::size_t i = 0; i < results.tests.size(); ++i)
        results.tests[i] = read_test(record, letters[i]);
    return results;
}

} // namespace scoring
