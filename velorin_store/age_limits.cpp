/*
 * Takes a lower and an upper age from a JSON list and tests a patient's age against them.
 */
#include "velorin_store/age_limits.h"

#include <cmath>

namespace age_limits {

std::optional<Limits> read(const nlohmann::ordered_json& limites_age) {
    if (!limites_age.is_array() || limites_age.size() < 2 || !limites_age[0].is_number() || !limites_age[1].is_number())
        return std::nullopt;
    return Limits{limites_age[0].get<double>(), limites_age[1].get<double>()};
}

// Rounding down matters for a fractional upper limit: with 65.5, an age of 65.9 counts as 65 and
// passes.
bool allows(const Limits& limits, double age) { return age > limits.lower && std::floor(age) < limits.upper; }

} // namespace age_limits
