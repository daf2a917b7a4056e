// Generated tests: the acceptance rules, the fixed initial sequences, and properties of
// many random draws.

#include "tests/core/ProtocolFolder.h"
#include "tests/core/ScriptedEngine.h"
#include "tests/core/draw_checks.h"
#include "velorin_core/Categories.h"
#include "velorin_core/choiximagesstimora3.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

using namespace choiximagesstimora3;

namespace {

// Splits "VB VG OB" into its two-letter codes. The step of three skips one separator, so codes
// must be parted by exactly one space; the last needs none after it, and an empty string gives an
// empty sequence.
Sequence codes(const std::string& spaced) {
    Sequence sequence;
    for (std::size_t i = 0; i + 1 < spaced.size(); i += 3)
        sequence.push_back(spaced.substr(i, 2));
    return sequence;
}

// An empty trace means the sequence is accepted; otherwise it is the one line isOK must print,
// without its newline.
struct IsOkCase {
    std::string test, demand, sequence, trace;
};

TEST(IsOK, RejectsByTheFirstFailingRuleWithItsTrace) {
    // The demand is empty for A, a colour letter for B and a whole kind for C. B and C want
    // exactly two targets in the first four and in the last four: for VB, "VB OG VG VG" has one
    // and "VB VG VB VB" has three, and both are refused.
    const std::vector<IsOkCase> cases = {
        {"A", "", "VB VG OB OG VB VG OB OG VB VG OB OG VB VG OB OG", ""},
        {"A", "", "VB VG OB OG VB VG OB OG VB VG OB OG VB VG OB", "test A,B, length not equal to 16 "},
        {"C", "VB", "VB VG OB OG", "test C, length not equal to 20 "},
        // The counts are checked in the order VB, OB, VG, OG.
        {"A", "", "VB VG OB OG VB VG OB OG VB VG OB OG VB VG OB OB", " number of item OB"},
        {"B", "B", "VB VG OB OG VB VG OB OG VB VG OB OG VB VG OB OB", " number of item OB"},
        // Four equal colours in a row pass; five fail, also at the very end.
        {"A", "", "VB OB VB OB VG OG VG OG VB OG VG OB VG OB VB OG", ""},
        {"A", "", "VG OG VB VG OG OB VG OG OB VG OG VB OB VB OB VB", "4 colors in row "},
        {"A", "", "VG OG VG OG VG VB OB VB OG VB OB VG OB VB OB OG", "4 colors in row "},
        {"A", "", "VB VG OB OG VB VG OB OG VB VG OB OG VB VG OB OG", ""},
        {"A", "", "VB VG VB VG VB OB OG OB OG VB VG OB OG VG OB OG", "4 types in row "},
        {"B", "G", "VB OB VG OG VB VG OB OG VB VG OB OG VB VG OB OG", ""},
        {"B", "G", "VG OG VG OB VB OB VB OG VB VG OB OG VB VG OB OG", "B: not 2 demand in first 4 "},
        {"B", "G", "OB OB VG VG VB OG OG VG OB VB OB VB OG OG VB VG", "B: not 2 demand in last 4 "},
        {"C", "VB", "VB OG VB VG VB OB OG VG VB OB OG VG VB OB OG VB VB VG VB OB", ""},
        {"C", "VB", "VB OG VG VG VB OB OG VB VB OB OG VG VB OB OG VB VB VG VB OB", "C: not 2 demand in first 4 "},
        {"C", "VB", "VB OG VB VG VB OB OG VG VB OB OG VG VB OB OG VB VB VG OB VB", ""},
        {"C", "VB", "VB OG VB OG VG OB OG OB OG VB VG VB VG OB VB OB VB VG VB VB", "C: not 2 demand in last 4 "},
        // Another letter skips the length and target rules.
        {"D", "", "VB VG OB OG VB VG OB OG VB VG OB OG VB VG OB OG XX", ""},
    };
    for (const IsOkCase& c : cases) {
        // Capturing has to be ended before the expectations run, or their own messages would be
        // caught in it.
        testing::internal::CaptureStdout();
        const bool ok = isOK(codes(c.sequence), c.test, c.demand, true);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(ok, c.trace.empty()) << c.test << " " << c.sequence;
        // Compares the whole output: a sequence breaking several rules must print only the first,
        // and an accepted one nothing.
        EXPECT_EQ(printed, c.trace.empty() ? "" : c.trace + "\n") << c.test << " " << c.sequence;
    }
}

// Runs of four pass and runs of five fail. It is the run that counts, not the total: BBBBGBBBB has
// eight B but no run above four.
TEST(Isless4, FailsOnFiveEqualValuesInARowAnywhere) {
    const std::vector<std::pair<std::string, bool>> cases = {{"", true},         {"BBBB", true},    {"BBBBB", false},
                                                             {"GBBBB", true},    {"GBBBBB", false}, {"BBBBGBBBB", true},
                                                             {"GGBBBBBG", false}};
    for (const auto& [letters, passes] : cases)
        EXPECT_EQ(isless4(letters), passes) << letters;
}

// With zero steps the fixed starting sequence comes back unshuffled. It is mapped letter by letter
// to the target: going from VB to OG swaps V with O and B with G, so "VB OG VB VG" becomes "OG VB
// OG OB".
TEST(RandomSequence, StartsFromTheFixedSequencesMappedToTheTarget) {
    EXPECT_EQ(randomsequence("C", "OG", std::nullopt, 0),
              codes("OG VB OG OB OG VG VB OB OG VG VB OB OG VG VB OG OG OB OG VG"));
    EXPECT_EQ(randomsequence("C", "VB", std::nullopt, 0),
              codes("VB OG VB VG VB OB OG VG VB OB OG VG VB OB OG VB VB VG VB OB"));
    EXPECT_EQ(randomsequence("B", "G", std::nullopt, 0), codes("VB VG OB OG VB VG OB OG VB VG OB OG VB VG OB OG"));
    // The starting point must itself satisfy the rules for each of the four targets, since zero
    // steps return it as it is.
    for (const std::string& demand : {VB, VG, OB, OG})
        EXPECT_TRUE(isOK(randomsequence("C", demand, std::nullopt, 0), "C", demand)) << demand;
}

TEST(RandomSequence, TracesEveryAcceptedStepAndTheCount) {
    ProtocolFolder folder;
    testing::internal::CaptureStdout();
    const Sequence sequence = randomsequence("A", "", std::nullopt, 40, true);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(isOK(sequence, "A", ""));
    // Matches only the end of the count, the requested number of steps, and leaves what stands
    // before the slash free.
    EXPECT_NE(printed.find(" / 40\n"), std::string::npos) << printed;
}

// The settings used here keep short and long foreperiods apart, so a drawn value alone tells which
// class it came from.
class Generated : public ::testing::Test {
protected:
    ProtocolFolder folder{split_settings()};
};

// Draws each kind of test 150 times and rebuilds its sequence from the pictures, so the rules are
// checked on what the patient would see.
TEST_F(Generated, EveryDrawKeepsTheRulesTheCountsAndTheForeperiodSplit) {
    struct Case {
        std::string test, demand;
    };
    const std::vector<Case> cases = {{"A", ""},   {"B", "B"},  {"B", "G"}, {"C", "VB"},
                                     {"C", "VG"}, {"C", "OB"}, {"C", "OG"}};
    for (const Case& c : cases) {
        std::set<Sequence> distinct;
        for (int draw = 0; draw < 150; ++draw) {
            const std::vector<TestItem> test = randomtest(c.test, c.demand, Categories::CatImages());
            const int n = c.test == "C" ? 20 : 16;
            ASSERT_EQ(static_cast<int>(test.size()), n);
            Sequence sequence;
            std::set<std::string> names;
            std::map<std::string, int> per_kind;
            for (const TestItem& item : test) {
                // The first letters of type and colour form the code: Vivant and Blanc give VB.
                // The picture's path must lead to the same code.
                const std::string kind = item.picture.type.substr(0, 1) + item.picture.colour.substr(0, 1);
                sequence.push_back(kind);
                ++per_kind[kind];
                EXPECT_EQ(kind_of(item.picture.path), kind);
                // Drops the first three characters of the file name, so files differing only there
                // count as one picture, and puts the type in front so that equal names of
                // different types stay apart.
                names.insert(item.picture.type + std::filesystem::path(item.picture.path).stem().string().substr(3));
            }
            distinct.insert(sequence);
            ASSERT_TRUE(isOK(sequence, c.test, c.demand)) << c.test << c.demand;
            EXPECT_EQ(names.size(), static_cast<std::size_t>(n)) << "a picture name comes twice";
            if (c.test == "C") {
                // Test C has 8 targets among 12 pictures of the target's type, which leaves 4 of
                // that type in the other colour and 8 of the other type.
                EXPECT_EQ(per_kind[c.demand], 8);
                const std::string type = c.demand[0] == 'V' ? "Vivant" : "Objet";
                EXPECT_EQ(
                    std::count_if(test.begin(), test.end(), [&](const TestItem& i) { return i.picture.type == type; }),
                    12);
            } else {
                // Comparing whole maps also rules out a kind outside these four.
                EXPECT_EQ(per_kind, (std::map<std::string, int>{{"VB", 4}, {"VG", 4}, {"OB", 4}, {"OG", 4}}));
            }
            std::vector<double> foreperiods;
            for (const TestItem& item : test)
                foreperiods.push_back(item.foreperiod);
            expect_foreperiods_split(sequence, foreperiods, c.test, c.demand);
        }
        // Guards against a generator that stays near its starting sequence, which would pass the
        // rule checks above.
        EXPECT_GT(distinct.size(), 50u) << c.test << c.demand << ": the draws hardly vary";
    }
}

TEST_F(Generated, SettimesGivesAnOddGroupItsExtraLongForeperiod) {
    // Three targets among the first four: one short and two long; the fourth position, alone
    // in its group, long.
    const Sequence sequence = codes("VB VB VB OG VB OG VB VG VB OB OG VG VB OB OG VG OB VG OB OG");
    // Each pattern marks which of the three targets was short. With one short among three there
    // are only three patterns, so 100 draws should show them all.
    std::set<std::vector<bool>> patterns;
    for (int draw = 0; draw < 100; ++draw) {
        // Called directly because randomtest would never produce this sequence: the rules refuse
        // three targets in the first four.
        const Foreperiods times = settimes("C", "VB", sequence);
        ASSERT_EQ(times.size(), 20u);
        std::vector<bool> first_three;
        for (int i = 0; i < 3; ++i)
            first_three.push_back(is_split_short(times.at(i)));
        EXPECT_EQ(std::count(first_three.begin(), first_three.end(), true), 1);
        EXPECT_TRUE(is_split_long(times.at(3)));
        patterns.insert(first_three);
    }
    EXPECT_EQ(patterns.size(), 3u) << "the short foreperiod is not shuffled within its group";
}

TEST_F(Generated, RandomtimeDrawsWithinTheBoundsOfItsClass) {
    for (int draw = 0; draw < 200; ++draw) {
        EXPECT_TRUE(is_split_short(randomtime("short")));
        EXPECT_TRUE(is_split_long(randomtime("long")));
        // A class that is neither short nor long draws from the full range, with 6.0 itself
        // excluded.
        const double any = randomtime("other");
        EXPECT_TRUE(any >= 1.0 && any < 6.0);
    }
}

TEST_F(Generated, ACatalogueTooSmallForTestCFailsNamingTheCount) {
    // Built while the fixture's folder still exists; the catalogue read below is this smaller one,
    // as the count in the message shows.
    ProtocolFolder small(split_settings(), 11, 3);
    try {
        // The target OB needs 12 Objet pictures, 8 targets and 4 in the other colour, one more
        // than the 11 available. The draw must throw and not repeat a picture.
        randomtest("C", "OB", Categories::CatImages());
        FAIL() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("holds 11 \"Objet\" pictures, 12 are needed"), std::string::npos)
            << e.what();
    }
}

} // namespace
