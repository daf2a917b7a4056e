#pragma once
// The trial order of each test proper: which kind of picture comes at which position, the
// foreperiod before each picture, and which picture is shown. Random but constrained:
// every non-target kind equally often, no colour or type five times in a row, two targets
// among the first four and the last four trials, and short and long foreperiods split
// evenly at the start, the end and in the middle, for targets and non-targets apart.

#include "velorin_core/Categories.h"

#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace choiximagesstimora3 {

// The one generator behind every random draw of the program, seeded from the system.
std::mt19937_64& generator();

inline const std::string VB = "VB";
inline const std::string VG = "VG";
inline const std::string OB = "OB";
inline const std::string OG = "OG";

// Kind codes in trial order: 16 for tests A and B, 20 for test C.
using Sequence = std::vector<std::string>;
// Position -> foreperiod in seconds.
using Foreperiods = std::map<int, double>;

// One trial of a generated test; its `img` is [path, type, colour, foreperiod in seconds].
struct TestItem {
    Picture picture;
    double foreperiod;
};
void to_json(nlohmann::ordered_json& j, const TestItem& item);

// Trials in position order. `test` is "A", "B" or "C"; `demand` the target: "" for A, a
// colour initial for B, a kind code (type initial, colour initial) for C.
std::vector<TestItem> randomtest(const std::string& test, const std::string& demand, const Categories& catalogue);

// The test C template (written for the target "VB") mapped to `demand`: V and O swap when
// the target is an object, B and G swap when it is on grey.
std::string toreplace(const std::string& code, const std::string& demand);

// `steps` exchanges of two random positions, each kept when the result passes isOK. Starts
// from `start` or, without one, from the fixed initial sequence of the test.
Sequence randomsequence(const std::string& test = "C", const std::string& demand = "VB",
                        const std::optional<Sequence>& start = std::nullopt, int steps = 100, bool trace = false);

// The acceptance test; with `trace` on, prints why a candidate was rejected.
bool isOK(const Sequence& sequence, const std::string& test = "C", const std::string& demand = "VB",
          bool trace = false);

// True when no letter occurs five times in a row.
bool isless4(const std::string& letters);

// Seconds drawn uniformly between the settings `low` and `high`. Throws
// std::runtime_error naming both when `low` exceeds `high`.
double uniform_between(const std::string& low, const std::string& high);

// "short": between tmin and tshortmax; "long": between tlongmin and tmax; anything else:
// between tmin and tmax. Seconds, uniformly distributed, not rounded.
double randomtime(const std::string& kind);

// Half short and half long foreperiods (an odd group gets the extra long one) in each of six
// groups: targets and others among the first four, the last four and the middle.
Foreperiods settimes(const std::string& test, const std::string& demand, const Sequence& sequence);

} // namespace choiximagesstimora3
