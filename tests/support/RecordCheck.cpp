/*
 * Matches the simulated patient's log against the stored record, phase by phase, and collects
 * disagreements as text instead of stopping at the first. For each phase, compare flattens the
 * stored trials into a map keyed by attempt and trial, checks each played trial against its entry
 * and removes it, so what remains was stored without being played. Response time errors gathered
 * on the way can then be condensed into one line by error_summary.
 */
#include "tests/support/RecordCheck.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <tuple>

using nlohmann::ordered_json;
using test_support::PatientLog;
using test_support::Response;
using test_support::TrialPlayed;

namespace e2e {
namespace {

const char* const PHASES[] = {"prealable", "apprentissageA", "testA", "apprentissageB",
                              "testB",     "apprentissageC", "testC"};

bool is_learning(const std::string& phase) { return phase.starts_with("apprentissage"); }

std::string place(const std::string& phase, int attempt, int trial) {
    return phase + (is_learning(phase) ? " attempt " + std::to_string(attempt) : "") + " trial " +
           std::to_string(trial);
}

// The phase's trial records by (attempt, trial); empty when the record does not hold the
// phase or holds a text in its place.
std::map<std::pair<int, int>, ordered_json> trials_of(const ordered_json& record, const std::string& phase) {
    std::map<std::pair<int, int>, ordered_json> trials;
    if (!record.contains(phase) || !record.at(phase).is_array())
        return trials;
    const ordered_json& stored = record.at(phase);
    for (std::size_t first = 0; first < stored.size(); ++first) {
        // Learning phases are stored as a list of attempts, each a list of trials; the others are
        // one flat list, keyed under attempt 0 because the patient logs 0 there too.
        if (is_learning(phase)) {
            for (std::size_t second = 0; second < stored[first].size(); ++second)
                trials[{static_cast<int>(first), static_cast<int>(second)}] = stored[first][second];
        } else {
            trials[{0, static_cast<int>(first)}] = stored[first];
        }
    }
    return trials;
}

void compare_trial(const TrialPlayed& played, const ordered_json& stored, const std::string& img_dir,
                   Comparison& result) {
    const std::string where = place(played.phase, played.attempt, played.trial);
    auto fault = [&](const std::string& what) { result.faults.push_back(where + ": " + what); };

    const bool early = played.kind == Response::Early;
    const std::string code = early ? "FR" : played.released ? "OK" : "NR";
    const bool correct = !early && played.released == played.target;
    // An early release ends the trial before a picture is seen, so there is no picture to compare.
    if (!early && stored.value("img_path", "") != img_dir + played.picture)
        fault("img_path " + stored.value("img_path", "?") + ", the patient saw " + played.picture);
    // Compared as JSON, so a missing code (null) or one of another type is reported as a fault
    // instead of throwing.
    if (stored.value("code", ordered_json()) != code)
        fault("code " + stored.value("code", ordered_json()).dump() + ", expected \"" + code + "\"");
    // The default is the opposite of the expected answer, so a missing field counts as a fault.
    if (stored.value("correct", !correct) != correct)
        fault(std::string("correct is ") + (correct ? "false" : "true") + " for the patient's answer");
    const ordered_json trep = stored.value("trep", ordered_json());
    if (!trep.is_number_integer()) {
        fault("trep is not a whole number: " + trep.dump());
        return;
    }
    // This covers early releases too: the patient logs `released` only for a release after the
    // picture.
    if (!played.released) {
        if (trep.get<int>() != -1)
            fault("trep " + trep.dump() + " without a release after the picture, expected -1");
        return;
    }
    const double error = trep.get<int>() - played.delay_ms;
    // Kept before the bounds are checked, so the summary also shows the errors that count as
    // faults.
    result.trep_errors.push_back(error);
    // Both bounds are inclusive: with a delay of 200.5 ms, a trep of 186 (-14.5) passes and one of
    // 261 (60.5) is a fault.
    if (error < -TREP_BELOW_MS || error > TREP_ABOVE_MS) {
        char text[120];
        std::snprintf(text, sizeof text, "trep %d against a release %.2f ms after the picture was seen",
                      trep.get<int>(), played.delay_ms);
        fault(text);
    }
}

} // namespace

Comparison compare(const ordered_json& record, const PatientLog& log, const std::string& img_dir) {
    Comparison result;
    for (const char* phase : PHASES) {
        std::map<std::pair<int, int>, ordered_json> stored = trials_of(record, phase);
        for (const TrialPlayed& played : log.trials) {
            if (played.phase != phase)
                continue;
            const auto found = stored.find({played.attempt, played.trial});
            if (found == stored.end()) {
                result.faults.push_back(place(played.phase, played.attempt, played.trial) +
                                        ": played but not in the record");
                continue;
            }
            compare_trial(played, found->second, img_dir, result);
            // Removed once matched: whatever stays in the map is reported below as never played.
            stored.erase(found);
        }
        for (const auto& [key, trial] : stored)
            result.faults.push_back(place(phase, key.first, key.second) + ": in the record but never played");
    }
    return result;
}

std::string error_summary(std::vector<double> errors_ms) {
    if (errors_ms.empty())
        return "n 0";
    std::sort(errors_ms.begin(), errors_ms.end());
    const std::size_t n = errors_ms.size();
    const double median = n % 2 == 1 ? errors_ms[n / 2] : (errors_ms[n / 2 - 1] + errors_ms[n / 2]) / 2;
    // Nearest rank, counted from 1: 150 errors give ceil(148.5) = 149, so index 148, one below the
    // maximum. With fewer than 100 errors, p99 is the maximum itself.
    const auto rank = static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(n)));
    char text[160];
    std::snprintf(text, sizeof text, "n %zu, min %.2f, median %.2f, p99 %.2f, max %.2f (ms); each:", n,
                  errors_ms.front(), median, errors_ms[std::max<std::size_t>(rank, 1) - 1], errors_ms.back());
    std::string summary = text;
    for (const double error : errors_ms) {
        std::snprintf(text, sizeof text, " %.2f", error);
        summary += text;
    }
    return summary;
}

} // namespace e2e
