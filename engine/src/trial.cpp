// The timed go/no-go trial: start image, registered press, foreperiod, stimulus, answer
// window. The loop never sleeps: each pass drains the event queue and runs one timer step.

#include "stimora/Stimora.h"

#include "engine/src/slide_preparer.h"
#include "stimora/result_codes.h"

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
    case SDL_MOUSEBUTTONUP:
        if (event.button.button != SDL_BUTTON_LEFT || !started) {
            return;
        }
        // The release is timed by the event's own timestamp, so the time the loop takes to
        // reach it does not count.
        release_timestamp = event.button.timestamp;
        if (stimulus_tick != 0) {
            response_time_ms = static_cast<std::int32_t>(release_timestamp - stimulus_tick);
            result_code = result_codes::GOOD;
            displayColor(255, 255, 255, 255);
        } else {
            // Released before anything was shown: there is no response time to measure.
            response_time_ms = -1;
            result_code = result_codes::FAUSSE_REPONSE;
        }
        running = false;
        return;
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
            displayColor(255, 255, 255, 255);
            if (!loadImage(stimulus_path)) {
                result_code = result_codes::PROGRAM_FAILURE;
                running = false;
            }
            press_tick = SDL_GetTicks();
        }
        return;
    }
    if (stimulus_tick == 0) {
        if (now - press_tick >= foreperiod_ms) {
            render_once();
            stimulus_tick = SDL_GetTicks();
        }
        return;
    }
    if (now - stimulus_tick > answer_window_ms) {
        response_time_ms = -1;
        result_code = result_codes::NON_REPONSE;
        running = false;
    }
}
