#include "tools/service/trial_table.h"

#include "velorin_core/csv_text.h"

using scoring::Trial;

namespace trial_table {

namespace {

const std::vector<std::string> columns = {"patient_code",  "test_date",
                                          "clinician",     "test",
                                          "phase",         "attempt",
                                          "position",      "picture",
                                          "kind",          "type",
                                          "colour",        "target",
                                          "foreperiod_ms", "foreperiod_class",
                                          "code",          "response_time_ms",
                                          "outcome",       "correct"};

std::string flag(bool value) { return value ? "true" : "false"; }

// The two-letter kind code of a picture: type initial, then colour initial ("VB", "OG").
std::string kind_code(const Trial& trial) { return trial.type.substr(0, 1) + trial.colour.substr(0, 1); }

struct Place {
    std::string test;
    std::string phase;
    std::string attempt; // empty where a phase has no attempts
};

class Writer {
public:
    explicit Writer(const nlohmann::ordered_json& record)
        : patient{scoring::text_of(record, "code_patient", "patient code"),
                  scoring::text_of(record, "testdate", "test date"),
                  scoring::text_of(record, "clinicien", "clinician code")} {}

    void add(const Place& place, const std::vector<Trial>& trials) {
        for (std::size_t i = 0; i < trials.size(); ++i) {
            const Trial& trial = trials[i];
            const auto time = trial.response_time();
            text += csv_text::row(
                {patient[0], patient[1], patient[2], place.test, place.phase, place.attempt, std::to_string(i + 1),
                 trial.picture, kind_code(trial), trial.type, trial.colour, flag(trial.target),
                 std::to_string(trial.twait1), trial.foreperiod_class().value_or(""), trial.code.value_or(""),
                 time ? std::to_string(*time) : "", scoring::outcome_name(trial.outcome), flag(trial.correct)},
                ',', '"');
        }
    }

    std::string text;

private:
    std::string patient[3];
};

} // namespace

std::string header() { return csv_text::row(columns, ',', '"'); }

std::string rows(const nlohmann::ordered_json& record, const scoring::Results& results) {
    Writer writer(record);
    // Each attempt of the practice trial is one trial of its own.
    for (std::size_t i = 0; i < results.pretest.size(); ++i)
        writer.add({"pretest", "practice", std::to_string(i + 1)}, {results.pretest[i]});
    for (const scoring::TestResult& test : results.tests) {
        for (std::size_t a = 0; a < test.attempts.size(); ++a)
            writer.add({test.letter, "learning", std::to_string(a + 1)}, test.attempts[a].trials);
        writer.add({test.letter, "test", ""}, test.trials);
    }
    return writer.text;
}

} // namespace trial_table
