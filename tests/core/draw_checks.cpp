/*
 * Cuts a drawn test into its first four, last four and middle positions, parts targets from other
 * pictures in each, and compares how many short and long foreperiods every group holds.
 */
#include "tests/core/draw_checks.h"

#include <gtest/gtest.h>

namespace {

struct Group {
    std::size_t from, to; // positions [from, to)
};

} // namespace

bool is_split_short(double seconds) { return seconds >= 1.0 && seconds < 2.0; }
bool is_split_long(double seconds) { return seconds >= 5.0 && seconds < 6.0; }

bool is_drawn_target(const std::string& test, const std::string& demand, const std::string& kind) {
    // In B only the second letter of the kind counts, so demand "G" matches both "VG" and "OG".
    if (test == "B")
        return kind.substr(1) == demand;
    return test == "C" && kind == demand;
}

void expect_foreperiods_split(const std::vector<std::string>& kinds, const std::vector<double>& foreperiods,
                              const std::string& test, const std::string& demand) {
    ASSERT_EQ(kinds.size(), foreperiods.size());
    // Keeps the unsigned n - 4 from wrapping and the first and last groups from overlapping.
    ASSERT_GE(kinds.size(), 8u);
    const std::size_t n = kinds.size();
    for (const Group& part : {Group{0, 4}, Group{n - 4, n}, Group{4, n - 4}})
        for (const bool targets : {true, false}) {
            int members = 0, shorts = 0, longs = 0;
            for (std::size_t i = part.from; i < part.to; ++i) {
                if (is_drawn_target(test, demand, kinds[i]) != targets)
                    continue;
                ++members;
                shorts += is_split_short(foreperiods[i]);
                longs += is_split_long(foreperiods[i]);
            }
            const std::string where = test + demand + " positions " + std::to_string(part.from) + " to " +
                                      std::to_string(part.to) + (targets ? ", targets" : ", others");
            // A foreperiod in neither range, say 3.2 s, counts in members alone and fails here, so
            // equal counts below cannot hide it.
            EXPECT_EQ(shorts + longs, members) << where;
            EXPECT_EQ(shorts, longs) << where;
            if (test != "A" && targets) {
                EXPECT_EQ(members, part.from == 4 ? 4 : 2) << where;
            }
        }
}
