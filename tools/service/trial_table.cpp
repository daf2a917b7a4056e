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

// The screen the battery ran on, repeated on each of its rows; empty cells for a record
// made before the display check existed.
const std::vector<std::string> display_columns = {"display_width",         "display_height", "display_refresh_hz",
                                                  "display_renderer",      "display_vsync",  "present_interval_mean_ms",
                                                  "present_interval_sd_ms"};

std::vector<std::string> display_cells(const nlohmann::ordered_json& record) {
    const auto display = record.find("display");
    const auto cell = [&](const nlohmann::ordered_json::json_pointer& at) -> std::string {
        if (display == record.end() || !display->is_object() || !display->contains(at))
            return "";
        const nlohmann::ordered_json& value = display->at(at);
        return value.is_string() ? value.get<std::string>() : value.dump();
    };
    using pointer = nlohmann::ordered_json::json_pointer;
    return {cell(pointer("/width")),
            cell(pointer("/height")),
            cell(pointer("/refresh_hz")),
            cell(pointer("/renderer")),
            cell(pointer("/vsync")),
            cell(pointer("/present_interval_ms/mean")),
            cell(pointer("/present_interval_ms/sd"))};
}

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
                  scoring::text_of(record, "clinicien", "clinician code")},
          display(display_cells(record)) {}

    void add(const Place& place, const std::vector<Trial>& trials) {
        for (std::size_t i = 0; i < trials.size(); ++i) {
            const Trial& trial = trials[i];
            const auto time = trial.response_time();
            std::vector<std::string> cells = {patient[0],
                                              patient[1],
                                              patient[2],
                                              place.test,
                                              place.phase,
                                              place.attempt,
                                              std::to_string(i + 1),
                                              trial.picture,
                                              kind_code(trial),
                                              trial.type,
                                              trial.colour,
                                              flag(trial.target),
                                              std::to_string(trial.twait1),
                                              trial.foreperiod_class().value_or(""),
                                              trial.code.value_or(""),
                                              time ? std::to_string(*time) : "",
                                              scoring::outcome_name(trial.outcome),
                                              flag(trial.correct)};
            cells.insert(cells.end(), display.begin(), display.end());
            text += csv_text::row(cells, ',', '"');
        }
    }

    std::string text;

private:
    std::string patient[3];
    std::vector<std::string> display;
};

} // namespace

std::string header() {
    std::vector<std::string> all = columns;
    all.insert(all.end(), display_columns.begin(), display_columns.end());
    return csv_text::row(all, ',', '"');
}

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
