#pragma once
// How the service reads a patient record: every trial judged once, and the figures of the
// report and of the trial table computed from those judgements. Both commands of the
// service go through here, so a figure means the same wherever it is shown.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace scoring {

// Foreperiods of the tests proper are drawn short (up to 4.5 s) or long (from 4.5 s); the
// record keeps the drawn value, not its class.
inline constexpr double SHORT_FOREPERIOD_BELOW_S = 4.5;

// What the patient did with a trial, judged against its target.
enum class Outcome {
    hit,               // released after the picture appeared, for a target ("OK")
    omission,          // still holding when the answer window closed, for a target ("NR")
    commission,        // released after the picture appeared, for a non-target ("OK")
    correct_rejection, // held on through a non-target's answer window ("NR")
    anticipation,      // released before the picture appeared ("FR"), target or not
    no_result,         // no code recorded (null): the trial could not be run
};

// "hit", "omission", "commission", "correct_rejection", "anticipation", "no_result".
const char* outcome_name(Outcome outcome);

struct Trial {
    std::string picture;                // path relative to the protocol's Images/ folder
    std::string type;                   // "Vivant" or "Objet"
    std::string colour;                 // "Blanc" or "Gris"
    std::optional<double> foreperiod_s; // the drawn foreperiod: tests proper only
    std::int64_t twait1 = 0;            // the foreperiod used, whole milliseconds
    std::optional<std::string> code;    // "OK", "NR", "FR" or none
    std::int64_t trep = -1;             // as recorded; a time only for "OK"
    bool correct = false;               // as recorded
    bool target = false;
    Outcome outcome = Outcome::no_result;

    // A wrong answer: an omission, a commission error or an anticipation. A trial without
    // a result is no answer at all, right or wrong.
    bool failure() const;
    // The response time in milliseconds when the patient released after the picture.
    std::optional<std::int64_t> response_time() const;
    // "short" or "long" for a trial of a test proper, nothing otherwise.
    std::optional<std::string> foreperiod_class() const;
};

struct Attempt {
    std::vector<Trial> trials;
    int failures = 0;
};

// Median, mean and sample standard deviation (n - 1) of a set of times. The median of an
// even count is the mean of the two middle values; no mean without a value and no standard
// deviation with fewer than two.
struct Spread {
    std::size_t n = 0;
    std::optional<double> median;
    std::optional<double> mean;
    std::optional<double> sd;
};
Spread spread(std::vector<double> values);

struct Counts {
    std::size_t trials = 0;
    std::size_t hits = 0;
    std::size_t omissions = 0;
    std::size_t commissions = 0;
    std::size_t correct_rejections = 0;
    std::size_t anticipations = 0;
    std::size_t no_result = 0;
    // Right answers (hits and correct rejections) in percent of the trials that have a
    // result; none when no trial has one.
    std::optional<double> accuracy;
    // Response times of the hits, all of them and by foreperiod class.
    Spread times;
    Spread times_short;
    Spread times_long;
};
Counts count(const std::vector<Trial>& trials);

// How far a test went in the record.
enum class Stage {
    not_reached,     // no learning phase and no test proper recorded
    learning_failed, // the test proper holds "apprentissage non concluant"
    test_not_run,    // a learning phase, but no test proper: the battery stopped
    done,            // the test proper's trials are recorded
};

struct TestResult {
    std::string letter;                       // "A", "B" or "C"
    std::optional<std::string> target_colour; // B and C, as the trial records say
    std::optional<std::string> target_type;   // C
    std::vector<Attempt> attempts;
    Stage stage = Stage::not_reached;
    std::vector<Trial> trials;
    Counts counts;
};

struct Results {
    std::vector<Trial> pretest;
    std::array<TestResult, 3> tests;
};

// A record that lacks what the service needs, or holds it in the wrong form. The message
// names the place ("testB, trial 3") and what is wrong.
struct RecordError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A patient record and its judged trials.
struct Scored {
    nlohmann::ordered_json record;
    Results results;
};

// Judges every trial of a patient record. A record from a battery that stopped early is
// read as far as it goes; one whose keys are missing or malformed throws RecordError.
Results score(const nlohmann::ordered_json& record);

// The record's text under `key`; throws RecordError when it is missing or not a text.
std::string text_of(const nlohmann::ordered_json& record, const std::string& key, const std::string& meaning);

} // namespace scoring
