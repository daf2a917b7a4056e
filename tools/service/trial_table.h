#pragma once
// The trial table for research: one row per trial of one or more patient records, as
// RFC 4180 CSV text in UTF-8 with a header row. Each row repeats the session's details
// (codes, test date, age, form values, versions), so rows from many files can be analysed
// without joining anything; coded values keep their codes, and readable columns beside
// them speak the researcher's language.

#include "tools/service/record_values.h"
#include "tools/service/report_texts.h"
#include "tools/service/scoring.h"

#include <string>

namespace trial_table {

// The header row, ended by CRLF.
std::string header();

// The rows of every trial of a record, judged as its results say, in the order they were
// run: pre-test, then for A, B and C the learning attempts and the test proper.
std::string rows(const scoring::Scored& scored, const report::Texts& texts,
                 const record_values::Vocabulary& vocabulary);

} // namespace trial_table
