#pragma once
// The one door into Stimora's private state, for tests and benchmarks only: the trial's
// ticks, the window and renderer, and the internal button and slide operations. The class
// declares this struct its friend; the library itself never defines it.

#include "engine/src/slide_cache.h"
#include "engine/src/slide_preparer.h"
#include "stimora/Stimora.h"

#include <cstdint>
#include <cstdlib>
#include <string>

struct StimoraProbe {
    static SDL_Window* window(const Stimora& engine) { return engine.window; }
    static SDL_Renderer* renderer(const Stimora& engine) { return engine.renderer; }
    static std::uint32_t stimulusTick(const Stimora& engine) { return engine.stimulus_tick; }
    static std::uint32_t pressTick(const Stimora& engine) { return engine.press_tick; }
    static std::uint32_t releaseTimestamp(const Stimora& engine) { return engine.release_timestamp; }
    static std::int32_t resultCode(const Stimora& engine) { return engine.result_code; }
    // The trial's moments on the engine's microsecond clock.
    static std::int64_t pressUs(const Stimora& engine) { return engine.press_us; }
    static std::int64_t stimulusUs(const Stimora& engine) { return engine.stimulus_us; }
    static std::int64_t releaseUs(const Stimora& engine) { return engine.release_us; }
    // Stops the input thread, as where it cannot run: releases are then SDL's timestamps.
    static void stopReleaseStamps(Stimora& engine) { engine.stopReleaseStamps("stopped by the test"); }
    // When a trial in this state would ask for its stimulus.
    struct Foreperiod {
        std::int64_t white_us;
        std::int64_t press_us;
        std::uint32_t foreperiod_ms;
        std::int64_t synchronised_frame_us;
        std::int64_t present_durations_us[3];
    };
    static std::int64_t askForStimulusAt(const Foreperiod& state) {
        Stimora engine;
        engine.white_us = state.white_us;
        engine.press_us = state.press_us;
        engine.foreperiod_ms = state.foreperiod_ms;
        engine.synchronised_frame_us = state.synchronised_frame_us;
        for (const std::int64_t duration : state.present_durations_us) {
            if (duration > 0) {
                engine.notePresentDuration(duration);
            }
        }
        return engine.askForStimulusAt();
    }
    static SDL_Rect nextButtonRect(const Stimora& engine) { return engine.button_rect; }
    static bool holdsSlide(const Stimora& engine) {
        return engine.slide_texture != nullptr || engine.slide_surface != nullptr || engine.slide_pixels != nullptr;
    }
    static bool holdsNextButton(const Stimora& engine) {
        return engine.button_texture != nullptr || engine.button_surface != nullptr || engine.button_pixels != nullptr;
    }

    static std::uint32_t slidesRasterised(const Stimora& engine) { return engine.slides_rasterised; }
    static std::uint32_t buttonsRasterised(const Stimora& engine) { return engine.buttons_rasterised; }
    static std::uint32_t slidesDrawnAhead(const Stimora& engine) { return engine.preparer->drawnCount(); }
    static std::size_t keptTextures(const Stimora& engine) { return engine.slides->count(); }

    static bool loadImage(Stimora& engine, const std::string& path) { return engine.loadImage(path); }
    // Readies a slide at the window's size without drawing it, as the trial readies its
    // stimulus.
    static bool prepareSlide(Stimora& engine, const std::string& path) {
        int width = 0;
        int height = 0;
        SDL_GetWindowSize(engine.window, &width, &height);
        return engine.slideTexture(path, width, height) != nullptr;
    }
    static void renderOnce(Stimora& engine) { engine.render_once(); }
    static bool isInsideButton(const Stimora& engine, int x, int y, const SDL_Rect& rect) {
        return engine.isInsideButton(x, y, rect);
    }

    // Slots for loadButton owned by the caller, released as the engine releases its own.
    struct Button {
        SDL_Rect rect{0, 0, 0, 0};
        SDL_Surface* surface = nullptr;
        SDL_Texture* texture = nullptr;
        unsigned char* pixels = nullptr;

        Button() = default;
        Button(const Button&) = delete;
        Button& operator=(const Button&) = delete;
        ~Button() {
            if (texture != nullptr) {
                SDL_DestroyTexture(texture);
            }
            SDL_FreeSurface(surface);
            std::free(pixels);
        }
    };
    static void loadButton(Stimora& engine, const std::string& path, Button& button, float factor) {
        engine.loadButton(path, button.rect, button.surface, button.texture, button.pixels, factor);
    }
};
