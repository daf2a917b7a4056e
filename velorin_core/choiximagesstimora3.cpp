/*
 * Builds the random picture list of one test. randomtest() chains the steps: randomsequence()
 * shuffles a valid starting order through swaps that isOK() accepts, settimes() spreads short and
 * long foreperiods evenly over the start, middle and end, and the catalogue supplies a picture for
 * each position. Codes have two letters, type then colour, and the meaning of `demand` depends on
 * the test. The draws made here share one generator, which the battery's own coin tosses use too.
 */
#include "velorin_core/choiximagesstimora3.h"

#include "velorin_core/constants.h"

#include <algorithm>
#include <iostream>
#include <stdexcept>

namespace choiximagesstimora3 {

// Seeded once, at the first call; later calls continue the same stream.
std::mt19937_64& generator() {
    static std::mt19937_64 engine{std::random_device{}()};
    return engine;
}

// Written as a bare array, so position alone tells the values apart: path, type, colour,
// foreperiod.
void to_json(nlohmann::ordered_json& j, const TestItem& item) {
    j = nlohmann::ordered_json::array({item.picture.path, item.picture.type, item.picture.colour, item.foreperiod});
}

namespace {

char type_initial(const std::string& code) { return code.at(0); }
char colour_initial(const std::string& code) { return code.at(1); }
std::string type_name(char initial) { return initial == 'V' ? "Vivant" : "Objet"; }

// The start must already satisfy isOK(), because the shuffle only moves between valid orders.
// Outside C, four rounds of the four kinds give 16 items, 4 of each.
Sequence initial_sequence(const std::string& test, const std::string& demand) {
    if (test != "C") {
        Sequence sequence;
        for (int i = 0; i < 4; ++i)
            sequence.insert(sequence.end(), {VB, VG, OB, OG});
        return sequence;
    }
    // Written for the target VB: 8 of it and 4 of each other kind, with two targets in the first
    // four places and two in the last four. toreplace() then carries the pattern over to the real
    // target.
    Sequence sequence = {VB, OG, VB, VG, VB, OB, OG, VG, VB, OB, OG, VG, VB, OB, OG, VB, VB, VG, VB, OB};
    for (std::string& code : sequence)
        code = toreplace(code, demand);
    return sequence;
}

// Whether a position holds a target: the target colour in B, the target kind in C.
bool is_target(const std::string& test, const std::string& demand, const std::string& code) {
    // In B, `demand` is a single colour letter; in C it is a whole two-letter code. Other tests
    // have no targets.
    if (test == "B")
        return std::string(1, colour_initial(code)) == demand;
    if (test == "C")
        return code == demand;
    return false;
}

int targets_in(const std::string& test, const std::string& demand, const Sequence& sequence, std::size_t from,
               std::size_t to) {
    int count = 0;
    for (std::size_t i = from; i < to; ++i)
        count += is_target(test, demand, sequence[i]);
    return count;
}

std::string letters(const Sequence& sequence, char (*initial)(const std::string&)) {
    std::string result;
    for (const std::string& code : sequence)
        result += initial(code);
    return result;
}

bool reject(bool trace, const std::string& why) {
    if (trace)
        std::cout << why << '\n';
    return false;
}

} // namespace

// Flips type, colour or both so that VB becomes `demand`. For OG, VB becomes OG, OG becomes VB, VG
// becomes OB and OB becomes VG. Since no two codes map to the same one, counts and spacing
// survive.
std::string toreplace(const std::string& code, const std::string& demand) {
    std::string mapped = code;
    if (type_initial(demand) == 'O')
        mapped[0] = mapped[0] == 'V' ? 'O' : 'V';
    if (colour_initial(demand) == 'G')
        mapped[1] = mapped[1] == 'B' ? 'G' : 'B';
    return mapped;
}

// Runs of up to four equal letters pass and the fifth fails: "VVVVO" is accepted, "VVVVVO" is not.
bool isless4(const std::string& letters) {
    int run = 0;
    for (std::size_t i = 0; i < letters.size(); ++i) {
        run = (i > 0 && letters[i] == letters[i - 1]) ? run + 1 : 1;
        if (run >= 5)
            return false;
    }
    return true;
}

bool isOK(const Sequence& sequence, const std::string& test, const std::string& demand, bool trace) {
    if ((test == "A" || test == "B") && sequence.size() != 16)
        return reject(trace, "test A,B, length not equal to 16 ");
    if (test == "C" && sequence.size() != 20)
        return reject(trace, "test C, length not equal to 20 ");
    // The target's own count is not tested, but it follows from the length: in C, 20 items less 3
    // kinds of 4 leave 8. In B a colour letter equals no kind, so all four are checked.
    for (const std::string& kind : {VB, OB, VG, OG})
        if (kind != demand && std::count(sequence.begin(), sequence.end(), kind) != 4)
            return reject(trace, " number of item " + kind);
    if (!isless4(letters(sequence, colour_initial)))
        return reject(trace, "4 colors in row ");
    if (!isless4(letters(sequence, type_initial)))
        return reject(trace, "4 types in row ");
    if (test == "B" || test == "C") {
        const std::size_t n = sequence.size();
        const std::string prefix = test == "B" ? "B: not 2 demand in " : "C: not 2 demand in ";
        if (targets_in(test, demand, sequence, 0, std::min<std::size_t>(4, n)) != 2)
            return reject(trace, prefix + "first 4 ");
        if (targets_in(test, demand, sequence, n - std::min<std::size_t>(4, n), n) != 2)
            return reject(trace, prefix + "last 4 ");
    }
    return true;
}

// Each step tries one swap and keeps it only if the result is valid, so a valid start stays valid
// throughout and the counts of each kind never change. A start given by the caller is not checked,
// and one of fewer than two items comes back as it is.
Sequence randomsequence(const std::string& test, const std::string& demand, const std::optional<Sequence>& start,
                        int steps, bool trace) {
    Sequence current = start ? *start : initial_sequence(test, demand);
    if (current.size() < 2)
        return current;
    std::uniform_int_distribution<std::size_t> position(0, current.size() - 1);
    int accepted = 0;
    for (int step = 0; step < steps; ++step) {
        const std::size_t first = position(generator());
        std::size_t second = position(generator());
        // Ends only because there are at least two positions, which the size check above ensures.
        while (second == first)
            second = position(generator());
        Sequence candidate = current;
        std::swap(candidate[first], candidate[second]);
        if (isOK(candidate, test, demand, trace)) {
            current = std::move(candidate);
            ++accepted;
            if (trace)
                std::cout << step << '\n';
        }
    }
    if (trace)
        std::cout << accepted << " / " << steps << '\n';
    return current;
}

// Settings in the wrong order are reported by name, because the distribution requires min not to
// exceed max.
double uniform_between(const std::string& low, const std::string& high) {
    const double min = constants::setting_seconds(low);
    const double max = constants::setting_seconds(high);
    if (min > max)
        throw std::runtime_error("protocol setting \"" + low + "\" (" + std::to_string(min) + ") must not exceed \"" +
                                 high + "\" (" + std::to_string(max) + ")");
    return std::uniform_real_distribution<double>(min, max)(generator());
}

double randomtime(const std::string& kind) {
    if (kind == "short")
        return uniform_between("tmin", "tshortmax");
    if (kind == "long")
        return uniform_between("tlongmin", "tmax");
    return uniform_between("tmin", "tmax");
}

// Targets and other items are timed separately within the first four, the last four and the
// middle, so the length of the wait does not give away what is coming.
Foreperiods settimes(const std::string& test, const std::string& demand, const Sequence& sequence) {
    const int n = static_cast<int>(sequence.size());
    const auto in_first = [](int i) { return i < 4; };
    const auto in_last = [n](int i) { return i >= n - 4; };
    const auto in_middle = [n](int i) { return i >= 4 && i < n - 4; };
    Foreperiods foreperiods;
    const auto assign = [&](auto in_part, bool targets) {
        std::vector<int> group;
        for (int i = 0; i < n; ++i)
            if (in_part(i) && is_target(test, demand, sequence[i]) == targets)
                group.push_back(i);
        std::vector<double> times;
        // Half of each group is short and the rest long: 4 items get 2 and 2, and an odd group
        // gets one more long. The shuffle that follows keeps the short ones from always coming
        // first.
        for (std::size_t k = 0; k < group.size(); ++k)
            times.push_back(randomtime(k < group.size() / 2 ? "short" : "long"));
        std::shuffle(times.begin(), times.end(), generator());
        for (std::size_t k = 0; k < group.size(); ++k)
            foreperiods[group[k]] = times[k];
    };
    assign(in_first, true);
    assign(in_first, false);
    assign(in_last, true);
    assign(in_last, false);
    assign(in_middle, true);
    assign(in_middle, false);
    return foreperiods;
}

std::vector<TestItem> randomtest(const std::string& test, const std::string& demand, const Categories& catalogue) {
    const Sequence sequence = randomsequence(test, demand);
    const Foreperiods foreperiods = settimes(test, demand, sequence);
    std::map<char, std::vector<std::string>> names;
    for (const char initial : {'V', 'O'}) {
        const auto of_type = [initial](const std::string& code) { return type_initial(code) == initial; };
        // Asks for as many names as the sequence has positions of that type: 8 and 8 in a 16-item
        // test, 12 and 8 in C.
        names[initial] =
            catalogue.draw_names(type_name(initial), std::count_if(sequence.begin(), sequence.end(), of_type));
    }
    std::map<char, std::size_t> used;
    std::vector<TestItem> generated;
    for (int i = 0; i < static_cast<int>(sequence.size()); ++i) {
        const char initial = type_initial(sequence[i]);
        const std::string type = type_name(initial);
        const std::string colour = colour_initial(sequence[i]) == 'B' ? "Blanc" : "Gris";
        // A separate counter for each type hands out the drawn names in order, so no entry is used
        // twice and none is left over.
        const std::string& name = names[initial][used[initial]++];
        generated.push_back({{catalogue.path_of(type, name, colour), type, colour}, foreperiods.at(i)});
    }
    return generated;
}

} // namespace choiximagesstimora3
