#pragma once
// The trial table for research: one row per trial of one or more patient records, as
// RFC 4180 CSV text in UTF-8 with a header row.

#include "tools/service/scoring.h"

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace trial_table {

// The header row, ended by CRLF.
std::string header();

// The rows of every trial of `record`, judged as `results` says, in the order they were
// run: pre-test, then for A, B and C the learning attempts and the test proper.
std::string rows(const nlohmann::ordered_json& record, const scoring::Results& results);

} // namespace trial_table
