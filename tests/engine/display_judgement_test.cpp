// The display judgement over every kind of screen, without one: renderers by name, runs of
// presents as a display paces them, with the platform's vertical blank counter or without.
// Each run is simulated against a grid of vertical blanks, so the counter's readings are
// those a driver would give for the same returns.

#include "engine/src/display_judgement.h"

#include <cstdint>
#include <functional>
#include <ostream>
#include <random>
#include <vector>

#include <gtest/gtest.h>

// Failures name the judgement's words, not its bytes.
void PrintTo(DisplayCheck::Judged judged, std::ostream* out) { *out << DisplayCheck::words(judged); }
// A synchronised run carries the reason `none`, which is printed here as a plain word, so that
// only real reasons are looked up in words(). GoogleTest finds these overloads through the
// argument's type when an EXPECT_EQ fails.
void PrintTo(DisplayCheck::Unsynchronised why, std::ostream* out) {
    *out << (why == DisplayCheck::Unsynchronised::none ? "none" : DisplayCheck::words(why));
}

namespace {

using display_judgement::judge;
using display_judgement::Presents;
using display_judgement::VblankSample;
using Judged = DisplayCheck::Judged;
using Unsynchronised = DisplayCheck::Unsynchronised;

// One second over 60 is 16666.67 µs, rounded here to a whole microsecond.
constexpr std::int64_t FRAME_US = 16667;            // 60 Hz
// The value is above 2^32 (4294967296), so every time built on it needs 64 bits.
constexpr std::int64_t FIRST_BLANK_US = 5000000000; // the monotonic clock after some 83 minutes up
// A run holds 58 returns, which give 57 intervals and, with the counter, 57 samples with 56 steps
// between them. The limits in the missed blanks test below depend on this number.
constexpr int TIMED = 57;

// Uniform in [low, high], the same on every standard library.
double uniform(std::mt19937& random, double low, double high) {
    // The standard fixes the numbers mt19937 yields but not how std::uniform_real_distribution
    // turns them into doubles, hence the scaling by hand. The generator starts at 0, so the
    // quotient runs from 0 to 1 with both ends possible.
    return low + (high - low) * (static_cast<double>(random()) / static_cast<double>(std::mt19937::max()));
}

// When each present returns (µs) on a display with blanks `frame_us` apart: the one before
// the timed run, then TIMED more.
using Returns = std::function<std::vector<std::int64_t>(std::mt19937&, std::int64_t frame_us)>;

// Builds a run from gaps alone: each return is the one before plus a random gap, so the
// differences from a frame add up and the returns are not tied to the blanks.
std::vector<std::int64_t> spaced(std::mt19937& random, std::int64_t first, double low_ms, double high_ms) {
    std::vector<std::int64_t> returns{first};
    for (int i = 0; i < TIMED; ++i) {
        // Milliseconds become whole microseconds, the fraction cut off: a gap of 15.8 ms adds
        // about 15800.
        returns.push_back(returns.back() + static_cast<std::int64_t>(uniform(random, low_ms, high_ms) * 1000));
    }
    return returns;
}

// A way of pacing presents, with the name that failures show. The generator is passed in, so that
// measure() decides the seed.
struct Profile {
    const char* name;
    Returns returns;
};

const Profile STEADY{"steady, each present just after a blank", [](std::mt19937& random, std::int64_t frame_us) {
                         std::vector<std::int64_t> returns;
                         for (int i = 0; i <= TIMED; ++i) {
                             // Counted from the grid and not from the previous return, so the
                             // noise never adds up: each return falls 150 to 250 µs after its own
                             // blank, and two neighbours are within 100 µs of a frame apart.
                             returns.push_back(FIRST_BLANK_US + (i + 1) * frame_us + 150 +
                                               static_cast<std::int64_t>(uniform(random, 0, 100)));
                         }
                         return returns;
                     }};
// A software swap throttle: about a frame apart, steadily, but drifting across the frame.
const Profile THROTTLE{"throttle, 15.8 to 16.0 ms apart", [](std::mt19937& random, std::int64_t) {
                           // Each gap is 667 to 867 µs short of a 60 Hz frame, so the returns,
                           // which start 3 ms after a blank, slide back through the frame. Over
                           // the run they slip 38 to 49 ms and pass a blank three times, so only
                           // three of the 56 counter steps are 0 and the rest are 1. The count
                           // alone looks almost regular; the place within the frame does not.
                           return spaced(random, FIRST_BLANK_US + 3000, 15.8, 16.0);
                       }};
const Profile AT_ONCE{"presents that return at once", [](std::mt19937& random, std::int64_t) {
                          // Many returns fall between the same two blanks, so the counter mostly
                          // stands still from one sample to the next.
                          return spaced(random, FIRST_BLANK_US + 3000, 0.3, 1.5);
                      }};
const Profile JITTERY{"jittery, 8.7 to 24.7 ms apart", [](std::mt19937& random, std::int64_t) {
                          // The gaps average one frame, so the mean would look right; it is the
                          // spread that shows. The counter moves by 0, 1 or 2 from one sample to
                          // the next, as no gap reaches two frames.
                          return spaced(random, FIRST_BLANK_US + 3000, 8.67, 24.67);
                      }};

// The run as the display check would measure it: intervals between returns and, where the
// platform counts blanks, the latest blank's count and time after each timed present.
Presents measure(const Profile& profile, bool counter, std::int64_t frame_us = FRAME_US,
                 std::int64_t clock_offset_us = 0) {
    // A fixed seed, set anew on each call, gives a profile the same returns with the counter and
    // without, so the two verdicts are about one and the same run.
    std::mt19937 random(20240611);
    const std::vector<std::int64_t> returns = profile.returns(random, frame_us);
    Presents presents;
    presents.refresh_hz = 60;
    // Starts at 1 because the first return only opens the first interval and gets no sample of its
    // own.
    for (std::size_t i = 1; i < returns.size(); ++i) {
        presents.intervals_ms.push_back(static_cast<double>(returns[i] - returns[i - 1]) / 1000.0);
        if (counter) {
            // Whole blanks passed since the first one; the division rounds down because no return
            // comes before it. The steady profile's second return, some 33334 + 200 µs after the
            // first blank, gives 33534 / 16667 = 2, thus count 1002 and a blank time of 33334 µs
            // after the first.
            const std::int64_t blanks = (returns[i] - FIRST_BLANK_US) / frame_us;
            // The offset moves the blank's time only and leaves the return's alone, as with a
            // driver that stamps blanks by a different clock.
            presents.vblank.push_back(
                {1000 + blanks, FIRST_BLANK_US + blanks * frame_us + clock_offset_us, returns[i]});
        }
    }
    return presents;
}

// The two names a run is labelled with: `sdl` goes to Presents::renderer and `gl` to
// Presents::gl_renderer.
struct Renderer {
    const char* sdl;
    const char* gl;
};

const Renderer HARDWARE[] = {
    {"opengl", "Mesa Intel(R) UHD Graphics 620 (KBL GT2)"},
    {"opengl", "NVIDIA GeForce GTX 1650/PCIe/SSE2"},
    // radeonsi names the LLVM it compiles shaders with: hardware all the same.
    {"opengles2", "AMD Radeon RX 6600 (navy_flounder, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)"},
};
// "opengl" and "opengles2" stand in both lists, so SDL's name cannot settle those entries, and
// neither can the word LLVM, which an AMD card's name has too.
const Renderer SOFTWARE[] = {
    {"opengl", "llvmpipe (LLVM 15.0.6, 256 bits)"},
    {"opengles2", "llvmpipe (LLVM 13.0.1, 128 bits)"},
    {"opengl", "softpipe"},
    {"opengl", "Software Rasterizer"}, // swrast
    {"opengl", "swrast"},
    {"software", ""},
};

// In the tables below `because` is `none` exactly where `synchronised` is true.
struct Expected {
    bool synchronised;
    Judged judged_by;
    Unsynchronised because;
};

void expectJudged(const Presents& presents, const Expected& expected) {
    const display_judgement::Judgement judgement = judge(presents);
    EXPECT_EQ(judgement.synchronised, expected.synchronised);
    EXPECT_EQ(judgement.judged_by, expected.judged_by);
    EXPECT_EQ(judgement.because, expected.because);
    EXPECT_EQ(judgement.frame_us > 0, expected.synchronised) << "a frame is given exactly when synchronised";
}

// Crosses eight runs with nine renderers. The expected verdict in the table is the one for
// hardware; a software renderer gets a single verdict whatever the run.
TEST(DisplayJudgement, EveryRendererAndRunOfPresentsWithTheCounterOrWithout) {
    const struct {
        const Profile& profile;
        bool counter;
        Expected hardware;
    } runs[] = {
        {STEADY, true, {true, Judged::vblank_counter, Unsynchronised::none}},
        {STEADY, false, {true, Judged::timing, Unsynchronised::none}},
        {THROTTLE, true, {false, Judged::vblank_counter, Unsynchronised::not_just_after_vblank}},
        // What timing alone cannot tell: a throttle looks like a refresh.
        {THROTTLE, false, {true, Judged::timing, Unsynchronised::none}},
        {AT_ONCE, true, {false, Judged::vblank_counter, Unsynchronised::counter_not_by_one}},
        {AT_ONCE, false, {false, Judged::timing, Unsynchronised::not_one_frame_apart}},
        {JITTERY, true, {false, Judged::vblank_counter, Unsynchronised::counter_not_by_one}},
        {JITTERY, false, {false, Judged::timing, Unsynchronised::unsteady}},
    };
    // Holds even for the steady run with a counter: the renderer's name outweighs good pacing.
    const Expected software{false, Judged::software_renderer, Unsynchronised::software_renderer};
    for (const auto& run : runs) {
        SCOPED_TRACE(std::string(run.profile.name) + (run.counter ? ", counter" : ", no counter"));
        // Measured once per run; the loops below change only the two names, so a different verdict
        // can come from nothing else.
        Presents presents = measure(run.profile, run.counter);
        for (const Renderer& renderer : HARDWARE) {
            SCOPED_TRACE(renderer.gl);
            presents.renderer = renderer.sdl;
            presents.gl_renderer = renderer.gl;
            expectJudged(presents, run.hardware);
        }
        for (const Renderer& renderer : SOFTWARE) {
            SCOPED_TRACE(std::string(renderer.sdl) + " " + renderer.gl);
            presents.renderer = renderer.sdl;
            presents.gl_renderer = renderer.gl;
            expectJudged(presents, software);
        }
    }
}

TEST(DisplayJudgement, EdgesOfTheCounterAndOfTiming) {
    // These helpers take the run by value and return the changed copy, so they can be nested and
    // no case touches another's data.
    const auto hardware = [](Presents presents) {
        presents.renderer = "opengl";
        presents.gl_renderer = "Mesa Intel(R) UHD Graphics 620 (KBL GT2)";
        return presents;
    };
    const auto without_rate = [](Presents presents) {
        presents.refresh_hz = 0;
        return presents;
    };
    // The min keeps resize() from lengthening a shorter vector with zeroed entries; above all, a
    // run without the counter keeps its empty `vblank`.
    const auto first = [](Presents presents, std::size_t count) {
        presents.intervals_ms.resize(std::min(count, presents.intervals_ms.size()));
        presents.vblank.resize(std::min(count, presents.vblank.size()));
        return presents;
    };
    // Count and blank time freeze at the first sample while `returned_us` goes on, as if presents
    // continued under a dead counter.
    const auto stuck = [](Presents presents) {
        for (VblankSample& sample : presents.vblank) {
            sample.msc = presents.vblank.front().msc;
            sample.ust_us = presents.vblank.front().ust_us;
        }
        return presents;
    };
    // Nine and ten presents sit on either side of the smallest run accepted. The two clock offsets
    // put the blanks' times far after the returns and four seconds before them, so neither can be
    // the blank just before a return.
    const struct {
        const char* name;
        Presents presents;
        Expected expected;
        std::int64_t frame_us;
    } cases[] = {
        {"no rate reported, timed",
         without_rate(hardware(measure(STEADY, false))),
         {false, Judged::timing, Unsynchronised::no_refresh_rate},
         0},
        {"no rate reported, counted: the counter's own pace is the frame",
         without_rate(hardware(measure(STEADY, true))),
         {true, Judged::vblank_counter, Unsynchronised::none},
         FRAME_US},
        {"59.94 Hz reported as 60: the counter's pace wins",
         hardware(measure(STEADY, true, 16683)),
         {true, Judged::vblank_counter, Unsynchronised::none},
         16683},
        {"timed at 60 Hz", hardware(measure(STEADY, false)), {true, Judged::timing, Unsynchronised::none}, FRAME_US},
        {"nine presents timed",
         first(hardware(measure(STEADY, false)), 9),
         {false, Judged::timing, Unsynchronised::too_few_presents},
         0},
        {"nine presents counted",
         first(hardware(measure(STEADY, true)), 9),
         {false, Judged::vblank_counter, Unsynchronised::too_few_presents},
         0},
        {"ten presents counted",
         first(hardware(measure(STEADY, true)), 10),
         {true, Judged::vblank_counter, Unsynchronised::none},
         FRAME_US},
        {"a counter that never moves",
         stuck(hardware(measure(STEADY, true))),
         {false, Judged::vblank_counter, Unsynchronised::counter_not_by_one},
         0},
        {"timestamps on another clock: timed instead",
         hardware(measure(STEADY, true, FRAME_US, 1700000000000000)),
         {true, Judged::timing, Unsynchronised::none},
         FRAME_US},
        {"throttle with timestamps on another clock: fooled like timing",
         hardware(measure(THROTTLE, true, FRAME_US, -4000000)),
         {true, Judged::timing, Unsynchronised::none},
         FRAME_US},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectJudged(c.presents, c.expected);
        // Can be compared exactly for the counted runs, since their blank times lie on the grid
        // without noise: 16683 µs apart for the 59.94 Hz display, though the run still reports 60
        // Hz.
        EXPECT_EQ(judge(c.presents).frame_us, c.frame_us);
    }
}

// A busy machine that misses a blank now and then still follows the refresh; one that
// misses more than a tenth of them does not.
TEST(DisplayJudgement, TheCounterForgivesAFewMissedBlanksOnly) {
    // A tenth of the run's 56 counter steps is 5.6, so five misses are forgiven and six are not.
    for (const auto& [missed, synchronised] : {std::pair{5, true}, std::pair{6, false}}) {
        SCOPED_TRACE(missed);
        Presents presents = measure(STEADY, true);
        presents.renderer = "opengl";
        presents.gl_renderer = "NVIDIA GeForce GTX 1650/PCIe/SSE2";
        // Each missed blank: the present returns one frame late, after the next blank.
        for (int i = 0; i < missed; ++i) {
            // Misses begin at samples 5, 15, 25 and so on, and each shifts everything after it, so
            // the counter makes one step of 2 per miss and steps of 1 elsewhere. The sixth begins
            // at 55, still within the 57 samples; a seventh would begin at 65 and change nothing.
            for (std::size_t later = 5 + 10 * static_cast<std::size_t>(i); later < presents.vblank.size(); ++later) {
                // Count, blank time and return move together, so each return stays just after its
                // blank and the skipped count is the only irregularity.
                presents.vblank[later].msc += 1;
                presents.vblank[later].ust_us += FRAME_US;
                presents.vblank[later].returned_us += FRAME_US;
            }
        }
        const display_judgement::Judgement judgement = judge(presents);
        EXPECT_EQ(judgement.synchronised, synchronised);
        EXPECT_EQ(judgement.because, synchronised ? Unsynchronised::none : Unsynchronised::counter_not_by_one);
    }
}

// Both ends of the accepted range count: a blank at the very moment of the return and one exactly
// a frame earlier. With the return at 5000000400, a blank at 4999983733 is taken and one at
// 4999983732 is not. A frame of 0 gives no onset, however near the blank.
TEST(DisplayJudgement, AnOnsetIsTheBlanksTimeOnlyWithinAFrameBeforeTheReturn) {
    const std::int64_t returned = FIRST_BLANK_US + 400;
    const struct {
        const char* name;
        std::int64_t ust_us;
        std::int64_t frame_us;
        std::optional<std::int64_t> onset;
    } cases[] = {
        {"just before", FIRST_BLANK_US, FRAME_US, FIRST_BLANK_US},
        {"at the return", returned, FRAME_US, returned},
        {"a frame before", returned - FRAME_US, FRAME_US, returned - FRAME_US},
        {"more than a frame before: another blank", returned - FRAME_US - 1, FRAME_US, std::nullopt},
        {"after the return: another clock", returned + 1, FRAME_US, std::nullopt},
        {"far away: another clock", 1700000000000000, FRAME_US, std::nullopt},
        {"no frame known", FIRST_BLANK_US, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(display_judgement::onsetFromVblank(c.ust_us, returned, c.frame_us), c.onset);
    }
}

} // namespace
