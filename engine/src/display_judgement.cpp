#include "engine/src/display_judgement.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace display_judgement {

namespace {

using Judged = DisplayCheck::Judged;
using Unsynchronised = DisplayCheck::Unsynchronised;

// Fewer presents than this say nothing about their spacing.
constexpr std::size_t MIN_PRESENTS = 10;
// Timing: presents that follow the refresh come within this share of a frame of one frame
// apart, and spread by no more than this share of a frame.
constexpr double FRAME_TOLERANCE = 0.1;
// Counter: the share of presents that must each advance the counter by one and return just
// after its timestamp. A busy machine may miss a blank now and then on a display that does
// follow the refresh; a swap throttle or presents that return at once miss most of them.
constexpr double BEHAVING_SHARE = 0.9;
// "Just after": within this part of a frame after the blank's timestamp. A present paced
// by anything but the blank returns anywhere in the frame.
constexpr std::int64_t JUST_AFTER_PARTS = 5;
// Timestamps further than this from the returns are on another clock than the engine's.
constexpr std::int64_t SAME_CLOCK_US = 1000000;

// Mesa's software rasterisers name themselves so (llvmpipe, softpipe, swrast, whose
// GL_RENDERER reads "Software Rasterizer"); SDL's own renderer is "software".
bool isSoftware(const std::string& renderer, const std::string& gl_renderer) {
    if (renderer == "software") {
        return true;
    }
    std::string name = gl_renderer;
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    constexpr std::array<const char*, 4> SOFTWARE{"llvmpipe", "softpipe", "swrast", "software"};
    return std::any_of(SOFTWARE.begin(), SOFTWARE.end(),
                       [&](const char* part) { return name.find(part) != std::string::npos; });
}

bool onTheEngineClock(const std::vector<VblankSample>& samples) {
    std::vector<std::int64_t> gaps;
    gaps.reserve(samples.size());
    for (const VblankSample& sample : samples) {
        gaps.push_back(std::llabs(sample.returned_us - sample.ust_us));
    }
    std::nth_element(gaps.begin(), gaps.begin() + static_cast<std::ptrdiff_t>(gaps.size() / 2), gaps.end());
    return gaps[gaps.size() / 2] <= SAME_CLOCK_US;
}

Judgement byCounter(const std::vector<VblankSample>& samples, int refresh_hz) {
    Judgement judgement;
    judgement.judged_by = Judged::vblank_counter;
    if (samples.size() < MIN_PRESENTS) {
        judgement.because = Unsynchronised::too_few_presents;
        return judgement;
    }
    // The counter's own pace is the display's true frame; the mode's rate is a whole number.
    const VblankSample& first = samples.front();
    const VblankSample& last = samples.back();
    std::int64_t frame_us = 0;
    if (last.msc > first.msc) {
        frame_us = (last.ust_us - first.ust_us) / (last.msc - first.msc);
    } else if (refresh_hz > 0) {
        frame_us = std::llround(1e6 / refresh_hz);
    }
    std::size_t by_one = 0;
    std::size_t just_after = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        by_one += samples[i].msc - samples[i - 1].msc == 1 ? 1 : 0;
        const std::int64_t after_us = samples[i].returned_us - samples[i].ust_us;
        just_after += after_us >= 0 && after_us <= frame_us / JUST_AFTER_PARTS ? 1 : 0;
    }
    const double needed = BEHAVING_SHARE * static_cast<double>(samples.size() - 1);
    if (frame_us <= 0 || static_cast<double>(by_one) < needed) {
        judgement.because = Unsynchronised::counter_not_by_one;
    } else if (static_cast<double>(just_after) < needed) {
        judgement.because = Unsynchronised::not_just_after_vblank;
    } else {
        judgement.synchronised = true;
        judgement.frame_us = frame_us;
    }
    return judgement;
}

// Presents that follow the refresh come one frame apart, steadily. Presents that return at
// once are spaced by whatever drawing takes, which a frame's length would match only by
// chance, and not steadily.
Judgement byTiming(const std::vector<double>& intervals_ms, int refresh_hz) {
    Judgement judgement;
    judgement.judged_by = Judged::timing;
    if (refresh_hz <= 0) {
        judgement.because = Unsynchronised::no_refresh_rate;
        return judgement;
    }
    if (intervals_ms.size() < MIN_PRESENTS) {
        judgement.because = Unsynchronised::too_few_presents;
        return judgement;
    }
    const double frame_ms = 1000.0 / refresh_hz;
    const Spread measured = spread(intervals_ms);
    if (std::abs(measured.mean - frame_ms) > FRAME_TOLERANCE * frame_ms) {
        judgement.because = Unsynchronised::not_one_frame_apart;
    } else if (measured.sd > FRAME_TOLERANCE * frame_ms) {
        judgement.because = Unsynchronised::unsteady;
    } else {
        judgement.synchronised = true;
        judgement.frame_us = std::llround(frame_ms * 1000);
    }
    return judgement;
}

} // namespace

Judgement judge(const Presents& presents) {
    if (isSoftware(presents.renderer, presents.gl_renderer)) {
        return {false, Judged::software_renderer, Unsynchronised::software_renderer, 0};
    }
    if (!presents.vblank.empty() && onTheEngineClock(presents.vblank)) {
        return byCounter(presents.vblank, presents.refresh_hz);
    }
    return byTiming(presents.intervals_ms, presents.refresh_hz);
}

Spread spread(const std::vector<double>& values) {
    Spread result;
    if (values.empty()) {
        return result;
    }
    double sum = 0;
    double sum_of_squares = 0;
    for (const double value : values) {
        sum += value;
        sum_of_squares += value * value;
    }
    const double n = static_cast<double>(values.size());
    result.mean = sum / n;
    result.sd = values.size() > 1 ? std::sqrt(std::max(0.0, (sum_of_squares - sum * sum / n) / (n - 1))) : 0;
    return result;
}

std::optional<std::int64_t> onsetFromVblank(std::int64_t ust_us, std::int64_t returned_us, std::int64_t frame_us) {
    const std::int64_t before_return_us = returned_us - ust_us;
    if (frame_us <= 0 || before_return_us < 0 || before_return_us > frame_us) {
        return std::nullopt;
    }
    return ust_us;
}

} // namespace display_judgement
