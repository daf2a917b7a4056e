/*
 * Turns one scored record into CSV rows, one per trial, each with the same number of cells as the
 * header. The rows function builds a Writer, which works out the cells shared by the whole record
 * once, then feeds it the trials phase by phase; the Writer appends each finished row to one
 * growing string. A cell's meaning rests on its position alone, so the two column lists and the
 * code that fills the cells must change together and keep the same order.
 */
#include "tools/service/trial_table.h"

#include "velorin_core/csv_text.h"

using record_values::Field;
using scoring::Trial;

namespace trial_table {

namespace {

// The first 15 names, up to velorin_version, are filled by the Writer's session cells, the other
// 17 by the cells add builds for each trial. A column added here needs its value at the same place
// there, or the later values shift under the wrong names.
const std::vector<std::string> columns = {"patient_code",
                                          "test_date",
                                          "clinician",
                                          "age_years",
                                          "sex",
                                          "laterality",
                                          "education",
                                          "education_label",
                                          "retest",
                                          "mode",
                                          "mode_label",
                                          "language1",
                                          "language2",
                                          "protocol_version",
                                          "velorin_version",
                                          "test",
                                          "phase",
                                          "attempt",
                                          "position",
                                          "picture",
                                          "kind",
                                          "type",
                                          "type_label",
                                          "colour",
                                          "colour_label",
                                          "target",
                                          "foreperiod_ms",
                                          "foreperiod_class",
                                          "code",
                                          "response_time_ms",
                                          "outcome",
                                          "correct"};

// The screen the battery ran on, repeated on each of its rows; empty cells for a record
// made before the display check existed.
const std::vector<std::string> display_columns = {"display_width",         "display_height", "display_refresh_hz",
                                                  "display_renderer",      "display_vsync",  "present_interval_mean_ms",
                                                  "present_interval_sd_ms"};

// Looks up one value per display column, in the order of display_columns. JSON pointers let the
// same lambda reach top-level values and the nested mean and sd.
std::vector<std::string> display_cells(const nlohmann::ordered_json& record) {
    const auto display = record.find("display");
    const auto cell = [&](const nlohmann::ordered_json::json_pointer& at) -> std::string {
        // The tests run in this order because the iterator may not be dereferenced at end. A path
        // that is absent gives an empty cell of its own, so a partial display object still fills
        // all seven.
        if (display == record.end() || !display->is_object() || !display->contains(at))
            return "";
        // dump would put JSON quotes around a string, so strings are taken as they are; numbers
        // and booleans are written as JSON writes them.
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

// A record's text, or an empty cell.
std::string text_or_empty(const nlohmann::ordered_json& record, const char* key) {
    const auto found = record.find(key);
    return found != record.end() && found->is_string() ? found->get<std::string>() : "";
}

// The three cells that say which part of the battery a group of trials belongs to.
struct Place {
    std::string test;
    std::string phase;
    std::string attempt; // empty where a phase has no attempts
};

// Gathers the rows of one record. Its session and display cells are fixed at construction, and
// each call of add appends to text, so the order of the calls is the order of the rows.
class Writer {
public:
    Writer(const nlohmann::ordered_json& record, const report::Texts& texts,
           const record_values::Vocabulary& vocabulary)
        : texts(texts), display(display_cells(record)) {
        const std::string testdate = scoring::text_of(record, "testdate", "test date");
        // The birth date is read leniently, as an empty string when absent. When no age comes
        // back, the age cell stays empty.
        const auto tenths = record_values::age_in_tenths(text_or_empty(record, "date_naissance"), testdate);
        const auto code = [&](const char* key, Field field) {
            const auto value = vocabulary.read(record, key, field);
            return value ? value->code : "";
        };
        // Prefers the translated text of a value, falls back to its code where it has no text, and
        // leaves the cell empty where there is no value.
        const auto readable = [&](const char* key, Field field) {
            const auto value = vocabulary.read(record, key, field);
            return !value ? "" : value->text ? texts.tr(*value->text) : value->code;
        };
        // Follows the first 15 entries of columns. The age is kept in whole tenths and split by
        // integer arithmetic: 347 gives 34 and 7, written "34.7".
        session = {scoring::text_of(record, "code_patient", "patient code"),
                   record_values::test_date(testdate, 'T'),
                   scoring::text_of(record, "clinicien", "clinician code"),
                   tenths ? std::to_string(*tenths / 10) + "." + std::to_string(*tenths % 10) : "",
                   code("sexe", Field::sex),
                   code("lateralite", Field::laterality),
                   code("etudes", Field::education),
                   readable("etudes", Field::education),
                   code("retest", Field::retest),
                   code("mode", Field::mode),
                   readable("mode", Field::mode),
                   code("langue1", Field::language),
                   code("langue2", Field::language),
                   text_or_empty(record, "version"),
                   text_or_empty(record, "velorin_version")};
    }

    void add(const Place& place, const std::vector<Trial>& trials) {
        for (std::size_t i = 0; i < trials.size(); ++i) {
            const Trial& trial = trials[i];
            const auto time = trial.response_time();
            // A fresh copy for each trial, so the shared session cells stay as they were for the
            // next row.
            std::vector<std::string> cells = session;
            // Position counts from 1 within this call's trials. Values a trial lacks, such as a
            // response time, become empty cells instead of a zero that could pass for a
            // measurement.
            cells.insert(cells.end(),
                         {place.test, place.phase, place.attempt, std::to_string(i + 1), trial.picture,
                          kind_code(trial), trial.type, word(trial.type), trial.colour, word(trial.colour),
                          flag(trial.target), std::to_string(trial.twait1), trial.foreperiod_class().value_or(""),
                          trial.code.value_or(""), time ? std::to_string(*time) : "",
                          scoring::outcome_name(trial.outcome), flag(trial.correct)});
            cells.insert(cells.end(), display.begin(), display.end());
            text += csv_text::row(cells, ',', '"');
        }
    }

    std::string text;

private:
    // A picture's type or colour in the researcher's language; another name as recorded.
    std::string word(const std::string& recorded) const {
        // The recorded word is first mapped to a French one, which is the key for the translation.
        const auto french = record_values::picture_word(recorded);
        return french ? texts.tr(*french) : recorded;
    }

    // Held by reference, so the texts must outlive the Writer.
    const report::Texts& texts;
    std::vector<std::string> session;
    std::vector<std::string> display;
};

} // namespace

std::string header() {
    std::vector<std::string> all = columns;
    all.insert(all.end(), display_columns.begin(), display_columns.end());
    return csv_text::row(all, ',', '"');
}

// The text is handed back only once the whole record is done. If anything throws on the way, the
// caller gets no rows of that record, which lets the trials command skip it without leaving half
// of it in the table.
std::string rows(const scoring::Scored& scored, const report::Texts& texts,
                 const record_values::Vocabulary& vocabulary) {
    const scoring::Results& results = scored.results;
    Writer writer(scored.record, texts, vocabulary);
    // Each attempt of the practice trial is one trial of its own.
    for (std::size_t i = 0; i < results.pretest.size(); ++i)
        writer.add({"pretest", "practice", std::to_string(i + 1)}, {results.pretest[i]});
    // Each practice trial above goes in as a list of one, so three of them give attempts 1, 2 and
    // 3, all at position 1. Here an attempt holds a whole list, and position restarts at 1 for
    // each.
    for (const scoring::TestResult& test : results.tests) {
        for (std::size_t a = 0; a < test.attempts.size(); ++a)
            writer.add({test.letter, "learning", std::to_string(a + 1)}, test.attempts[a].trials);
        writer.add({test.letter, "test", ""}, test.trials);
    }
    return writer.text;
}

} // namespace trial_table
