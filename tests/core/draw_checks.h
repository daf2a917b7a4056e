#pragma once
// Checks on a drawn test proper, shared by the tests of the draw itself and those of the
// phases that hand it their target: where the targets sit and how short and long
// foreperiods are split.

#include <string>
#include <vector>

// Whether a foreperiod in seconds is short or long under split_settings().
bool is_split_short(double seconds);
bool is_split_long(double seconds);

// Whether a picture of kind `kind` ("VB", "VG", "OB", "OG") is a target of test `test`
// drawn for `demand`: the colour initial in B, the kind in C; test A has none.
bool is_drawn_target(const std::string& test, const std::string& demand, const std::string& kind);

// For a test drawn under split_settings() (short foreperiods 1 to 2 s, long ones 5 to 6 s):
// in the first four positions, the last four and those between, targets and the other
// pictures apart, as many short foreperiods as long ones; in B and C, two targets in the
// first four, two in the last four and four between.
void expect_foreperiods_split(const std::vector<std::string>& kinds, const std::vector<double>& foreperiods,
                              const std::string& test, const std::string& demand);
