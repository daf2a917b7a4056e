// The timed go/no-go trial: start image, registered press, foreperiod, stimulus, answer
// window. The loop never sleeps: each pass drains the event queue and runs one timer step.

#include "stimora/Stimora.h"

#include "engine/src/clock.h"
#include "engine/src/input_stamps.h"
#include "engine/src/slide_preparer.h"
#include "stimora/result_codes.h"

#include <cmath>

namespace {

// A release the input thread stamped can come at most this long after SDL's timestamp of it
// (SDL's ticks are whole milliseconds and are brought onto the engine's clock to within a
// millisecond or so); anything later is a release still to come.
constexpr std::int64_t STAMP_AFTER_SDL_US = 5000;
// How long the trial waits for the input thread to stamp a release SDL has already queued.
constexpr std::int64_t STAMP_WAIT_US = 20000;
// On a synchronised display the stimulus is asked for this far into the frame before the one
// it is to appear in, clear of that frame's vertical blank.
constexpr std::int64_t ASK_INTO_FRAME_DIVISOR = 4;

std::int64_t microseconds(std::uint32_t ms) { return std::int64_t{ms} * 1000; }

} // namespace

int Stimora::executeOneTest(std::uint32_t twait_before, std::uint32_t twait_after, const std::string& image_path,
                            const std::string& start_image_path, std::uint32_t start_image_time) {
    // Slides are drawn ahead only between trials: the trial keeps the processor to itself
    // from its start to its end, so nothing competes with its timing.
    preparer->pause();
    struct ResumeAtTheEnd {
        slide_preparer::Preparer& preparer;
        ~ResumeAtTheEnd() { preparer.resume(); }
    } resume_at_the_end{*preparer};
    // Whatever the patient did before the trial (the release that ended the previous screen,
    // for instance) must not answer it. Quit and window events stay queued.
    if (renderer != nullptr) {
        SDL_FlushEvents(SDL_KEYDOWN, SDL_MOUSEWHEEL);
    }
    running = true;
    stimulus_path = image_path;
    foreperiod_ms = twait_before;
    answer_window_ms = twait_after;
    release_timestamp = 0;
    stimulus_tick = 0;
    response_time_ms = -1;
    result_code = result_codes::NON_REPONSE;
    start_image_ms = start_image_time;
    start_tick = SDL_GetTicks();
    started = false;
    press_tick = 0;
    press_us = 0;
    white_us = 0;
    stimulus_us = 0;
    release_us = 0;
    // Half a tick on, the middle of the millisecond SDL's tick stands for.
    tick_offset_us = engine_clock::now_us() - (microseconds(start_tick) + 500);
    if (release_stamps) {
        release_stamps->forget();
    }

    // The start image comes back every trial: no slide drawn ahead meanwhile may push it out.
    if (renderer != nullptr) {
        pinSlide(start_image_path);
    }
    if (renderer == nullptr || !loadImage(start_image_path)) {
        result_code = result_codes::PROGRAM_FAILURE;
        return result_code;
    }
    render_once();
    // The stimulus is rasterised now, while the start image is up, rather than after the
    // press: the press then only has to copy it. A file that cannot be drawn is reported
    // when the press needs it.
    int width = 0;
    int height = 0;
    SDL_GetWindowSize(window, &width, &height);
    slideTexture(stimulus_path, width, height);
    // A slide the thread had in hand when the trial began is finished before any press can
    // be registered.
    preparer->awaitIdle();
    while (running) {
        SDL_Event event;
        while (SDL_PollEvent(&event) != 0) {
            onEvent(event);
        }
        loop_once();
    }
    return result_code;
}

std::int32_t Stimora::responseTimeMS() const { return response_time_ms; }

void Stimora::onEvent(const SDL_Event& event) {
    switch (event.type) {
    case SDL_MOUSEBUTTONUP: {
        if (event.button.button != SDL_BUTTON_LEFT) {
            return;
        }
        // Taken even for a release the trial ignores, so that the next release is matched to
        // its own stamp.
        const std::int64_t stamp = releaseStamp(event.button);
        if (!started) {
            return;
        }
        release_timestamp = event.button.timestamp;
        release_us = stamp;
        // A release stamped before the stimulus reached the screen (while its present ran)
        // cannot answer it, whenever the loop got to it.
        if (stimulus_tick != 0 && release_us >= stimulus_us) {
            // Both moments on one microsecond clock, rounded once to the record's whole
            // milliseconds.
            response_time_ms =
                static_cast<std::int32_t>(std::lround(static_cast<double>(release_us - stimulus_us) / 1000.0));
            result_code = result_codes::GOOD;
            displayColor(255, 255, 255, 255);
        } else {
            // Released before anything was shown: there is no response time to measure.
            response_time_ms = -1;
            result_code = result_codes::FAUSSE_REPONSE;
        }
        running = false;
        return;
    }
    case SDL_KEYUP:
        if (event.key.keysym.sym == SDLK_ESCAPE && stimulus_tick == 0 && press_tick == 0) {
            result_code = result_codes::USER_ASK_QUIT;
            running = false;
        }
        return;
    case SDL_QUIT: running = false; return;
    default: return;
    }
}

std::int64_t Stimora::releaseStamp(const SDL_MouseButtonEvent& event) {
    // SDL's own stamp: the tick at which its loop took the event from the X server.
    const std::int64_t queued_us = microseconds(event.timestamp) + 500 + tick_offset_us;
    if (release_stamps) {
        if (const std::optional<std::int64_t> arrived =
                release_stamps->take(queued_us + STAMP_AFTER_SDL_US, STAMP_WAIT_US)) {
            return *arrived;
        }
    }
    return queued_us;
}

void Stimora::loop_once() {
    const std::uint32_t now = SDL_GetTicks();
    if (!started) {
        if (now - start_tick > start_image_ms) {
            started = true;
        }
        return;
    }
    if (press_tick == 0 && stimulus_tick == 0) {
        if ((SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON_LMASK) != 0) {
            // White goes up at once; the stimulus is drawn out of sight (prepared when the
            // trial began), and the foreperiod counts from the moment it is ready, so showing
            // it costs one present.
            white_us = showColor(255, 255, 255, 255);
            if (!loadImage(stimulus_path)) {
                result_code = result_codes::PROGRAM_FAILURE;
                running = false;
            }
            press_us = engine_clock::now_us();
            press_tick = SDL_GetTicks();
        }
        return;
    }
    const std::int64_t now_us = engine_clock::now_us();
    if (stimulus_tick == 0) {
        if (now_us >= askForStimulusAt()) {
            const std::int64_t asked = now_us;
            stimulus_us = presentStamped();
            stimulus_tick = SDL_GetTicks();
            notePresentDuration(stimulus_us - asked);
        }
        return;
    }
    if (now - stimulus_tick > answer_window_ms) {
        response_time_ms = -1;
        result_code = result_codes::NON_REPONSE;
        running = false;
    }
}

std::int64_t Stimora::askForStimulusAt() const {
    const std::int64_t onset = press_us + microseconds(foreperiod_ms);
    if (synchronised_frame_us > 0) {
        // The picture reaches the glass at the first vertical blank after it is asked for:
        // the blank nearest the wanted onset, counted from the white screen's, is reached by
        // asking in the frame before it.
        const std::int64_t frame = synchronised_frame_us;
        const std::int64_t frames = std::max<std::int64_t>(1, (onset - white_us + frame / 2) / frame);
        return white_us + (frames - 1) * frame + frame / ASK_INTO_FRAME_DIVISOR;
    }
    // Unsynchronised, the onset is the present's return: asked for as much earlier as a
    // present takes when nothing holds it up (the shortest of the last few), it comes at the
    // wanted moment, and a present held up comes late as it always did, never early.
    std::int64_t present = 0;
    for (const std::int64_t duration : present_durations_us) {
        if (duration > 0 && (present == 0 || duration < present)) {
            present = duration;
        }
    }
    return std::max(press_us, onset - present);
}

void Stimora::notePresentDuration(std::int64_t duration_us) {
    present_durations_us[next_present_duration] = std::max<std::int64_t>(1, duration_us);
    next_present_duration = (next_present_duration + 1) % present_durations_us.size();
}
