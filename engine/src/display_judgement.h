#pragma once
// Whether a run of presents followed the display's refresh, judged from what the display
// check measured and nothing else, so that every kind of screen can be tried without one.
//
// Timing alone cannot tell a swap throttle from a vertical blank: a software renderer on a
// real X server paces its presents about a frame apart, steadily, without following the
// refresh. So a software renderer is never judged synchronised; where the platform counts
// and times its vertical blanks, the presents are judged from that; timing is the last resort.

#include "stimora/display_check.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace display_judgement {

// The platform's vertical blank count and time, read right after a present returned.
struct VblankSample {
    std::int64_t msc = 0;         // vertical blanks counted so far
    std::int64_t ust_us = 0;      // when the latest of them was, on the platform's clock
    std::int64_t returned_us = 0; // when the present returned, on the engine's clock
};

struct Presents {
    std::string renderer;    // SDL's name for its renderer
    std::string gl_renderer; // GL_RENDERER; empty without OpenGL
    int refresh_hz = 0;      // 0 when the display does not say
    std::vector<double> intervals_ms;
    // One per timed present, in order; empty where the platform has no counter.
    std::vector<VblankSample> vblank;
};

struct Judgement {
    bool synchronised = false;
    DisplayCheck::Judged judged_by = DisplayCheck::Judged::timing;
    DisplayCheck::Unsynchronised because = DisplayCheck::Unsynchronised::none;
    std::int64_t frame_us = 0; // one refresh, when synchronised; else 0
};

Judgement judge(const Presents& presents);

struct Spread {
    double mean = 0;
    double sd = 0; // 0 with fewer than two values
};
Spread spread(const std::vector<double>& values);

// The vertical blank's timestamp as a picture's onset on the engine's clock, when it is the
// blank that a present which returned at `returned_us` waited for: at most one frame
// before. Nothing when the timestamp is on another clock or belongs to another blank.
std::optional<std::int64_t> onsetFromVblank(std::int64_t ust_us, std::int64_t returned_us, std::int64_t frame_us);

} // namespace display_judgement
