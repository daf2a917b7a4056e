#pragma once
// Compares a battery's patient record with what the simulated patient did, trial by trial:
// the picture, the code, `correct` and the response time against the delay the patient
// used before releasing.

#include "tests/support/SimulatedPatient.h"

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace e2e {

// How far a stored response time may lie from the patient's own delay, from its sight of
// the picture to its release. Below: the engine counts from the moment the present that
// shows the picture returned. The test's X server has drawn the picture before it answers
// that present, and on a busy machine the engine's thread may wake to the answer late while
// the patient is already looking, so the patient can see the picture as early as the
// present's start; its release is stamped after its hand moved, never before. The stored
// time is thus short by at most the longest present plus half a millisecond of rounding.
// Measured beside twelve busy cores: presents took 1.7 to 11.3 ms (median 3.5, p99 9.5,
// n 476), and stored times fell short by up to 5 ms; the bound leaves a third more than the
// longest present. Above: the patient sees the picture once the X server has drawn the
// frame, often after the engine took its onset, and the release reaches the engine after it
// was injected; both grow when the machine is busy (measured here: at most 8 ms over whole
// scenarios with builds running beside them). The test patients change their delay by
// 99 ms or more from one trial to the next and every foreperiod is at least 100 ms, so a
// response time stored against the wrong trial, or counted from the press, still fails.
inline constexpr double TREP_BELOW_MS = 15;
inline constexpr double TREP_ABOVE_MS = 60;

struct Comparison {
    std::vector<std::string> faults; // one line per disagreement, empty when all agree
    std::vector<double> trep_errors; // stored `trep` minus the patient's delay, per release
};

// `img_dir` is the installation's "Images/" folder, ending in "/".
Comparison compare(const nlohmann::ordered_json& record, const test_support::PatientLog& log,
                   const std::string& img_dir);

// "n 64, min -0.60, median 3.10, p99 9.00, max 10.20 (ms); each: -0.60 ...", p99 by the
// nearest rank, then every error in increasing order, so that the errors of several
// batteries can be pooled.
std::string error_summary(std::vector<double> errors_ms);

} // namespace e2e
