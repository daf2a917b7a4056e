#pragma once
// The patient ages that the configuration's "limites_age" allows.

#include <optional>

#include <nlohmann/json.hpp>

namespace age_limits {

struct Limits {
    double lower;
    double upper;
};

// The first two numbers of "limites_age", the lower limit first; empty when the value is
// not a list that starts with two numbers.
std::optional<Limits> read(const nlohmann::ordered_json& limites_age);

// Whether a patient of `age` years, fraction included, may take the test. The upper limit
// counts whole years, the lower one the fraction: with 12 and 66, 12.01 and 65.99 pass while
// 12.0 and 66.0 do not.
bool allows(const Limits& limits, double age);

} // namespace age_limits
