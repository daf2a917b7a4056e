#pragma once
// What the screen a battery runs on can promise, as the engine measured it when the battery
// began: its mode, the renderer SDL chose, how a run of presents was spaced, whether the
// presents followed the display's refresh, how that was judged, and what the engine takes
// a picture's onset from. Needs no SDL: the protocol's layers read it without the engine.

#include <cstdint>
#include <string>

struct DisplayCheck {
    // How `vsync` was judged.
    enum class Judged {
        timing,            // from the presents' spacing alone
        vblank_counter,    // from the platform's count and time of vertical blanks
        software_renderer, // a renderer drawing in software never follows the refresh
    };
    // Why the presents were not judged to follow the refresh.
    enum class Unsynchronised {
        none,         // they were
        not_measured, // no window to present in
        software_renderer,
        no_refresh_rate,
        too_few_presents,
        not_one_frame_apart,
        unsteady,
        counter_not_by_one,
        not_just_after_vblank,
    };
    // What the engine takes a picture's onset from.
    enum class Onset {
        tick_after_present, // the engine's clock read when the present returned
        vblank_timestamp,   // the platform's time of the vertical blank the present waited for
    };

    int width = 0;
    int height = 0;
    int refresh_hz = 0; // 0 when the display does not say
    std::string renderer;
    std::uint32_t renderer_flags = 0; // SDL_RendererFlags
    bool vsync = false;
    int presents = 0; // intervals timed
    double interval_mean_ms = 0;
    double interval_sd_ms = 0;
    std::string gl_renderer; // the OpenGL driver's own name (GL_RENDERER); empty without OpenGL
    Judged judged_by = Judged::timing;
    Unsynchronised not_synchronised_because = Unsynchronised::not_measured; // `none` when vsync
    Onset onset = Onset::tick_after_present;

    static constexpr double MAX_INTERVAL_SD_MS = 2.0;
    static constexpr int MIN_REFRESH_HZ = 50;

    // A picture's onset on this screen is known to the frame: the presents follow a refresh
    // of at least MIN_REFRESH_HZ, spaced steadily.
    bool timed_to_the_frame() const {
        return vsync && interval_sd_ms <= MAX_INTERVAL_SD_MS && refresh_hz >= MIN_REFRESH_HZ;
    }

    // The words the result record and the log use.
    static const char* words(Judged judged) {
        switch (judged) {
        case Judged::timing: return "timing";
        case Judged::vblank_counter: return "vblank counter";
        case Judged::software_renderer: return "software renderer";
        }
        return "";
    }

    static const char* words(Onset onset) {
        return onset == Onset::vblank_timestamp ? "vblank timestamp" : "tick after present";
    }

    // Empty for `none`.
    static const char* words(Unsynchronised why) {
        switch (why) {
        case Unsynchronised::none: return "";
        case Unsynchronised::not_measured: return "nothing was presented: the engine had no window";
        case Unsynchronised::software_renderer:
            return "the pictures are drawn by a software renderer, which cannot wait for the display's refresh";
        case Unsynchronised::no_refresh_rate: return "the display reports no refresh rate to compare the presents with";
        case Unsynchronised::too_few_presents: return "too few presents could be timed to judge";
        case Unsynchronised::not_one_frame_apart: return "the presents are not one frame apart";
        case Unsynchronised::unsteady: return "the presents are not evenly spaced";
        case Unsynchronised::counter_not_by_one:
            return "the presents do not each advance the display's vertical blank counter by one";
        case Unsynchronised::not_just_after_vblank: return "the presents do not return just after a vertical blank";
        }
        return "";
    }
};
