#pragma once
// The stimulus engine: one full-screen presentation window, SVG slides rasterised to its
// size, the timed go/no-go trial and the slide and button screens. Every call blocks until
// its screen or trial is over and answers with a result code; nothing here throws.

#include "stimora/display_check.h"

#include <SDL2/SDL.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#define STIMORA_EXPORT __attribute__((visibility("default")))

// Test programs and benchmarks read the trial's ticks and call the internal operations
// through this one friend, which they define themselves; the library never defines it.
struct StimoraProbe;

namespace slide_cache {
class Cache;
}
namespace slide_preparer {
class Preparer;
}
namespace vblank {
class Counter;
}
namespace input_stamps {
class ReleaseStamps;
}

class STIMORA_EXPORT Stimora {
public:
    Stimora();
    // Releases whatever cleanup() has not released yet.
    ~Stimora();
    Stimora(const Stimora&) = delete;
    Stimora& operator=(const Stimora&) = delete;

    // 1 when the window is open, 0 on failure (SDL's error text goes to standard output).
    // Ends within a few seconds: a window manager that does not show the window by then
    // makes it fail, saying what it waited for.
    int init();
    void cleanup();
    // Cuts short an init that is waiting for its window to be shown: that init fails. Safe
    // from any thread and from a signal handler. While init waits, SIGTERM and SIGINT do the
    // same before they reach the handler that was there.
    static void abandonStart();
    // How button releases are timed in the open window, in words for the log: stamped on
    // arrival by an input thread, or SDL's event timestamps, and why.
    const std::string& releaseTiming() const { return release_timing; }

    // See stimora/display_check.h. `vsync` is never judged from the renderer's flag: a driver
    // may accept the request for synchronisation and still return from every present at once.
    using DisplayCheck = ::DisplayCheck;
    // Times about sixty presents of the background colour, in at most one second, and leaves
    // the window showing that colour; from then on onsets are dated as the check says. Without
    // an open window: all zero, vsync false.
    DisplayCheck checkDisplay();

    void setBackgroundColor(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t alpha);
    int displayColor(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t alpha);
    int displayImage(const std::string& image_path);

    // The slides the coming screens will show, in the order they come: the next few are
    // rasterised on a thread of their own while the patient looks at the current screen, so
    // that each shows without waiting for its drawing. Replaces an earlier announcement. A
    // slide shown out of this order is drawn when it is asked for, as without announcement;
    // nothing is drawn ahead while a trial runs.
    void prepareSlides(const std::vector<std::string>& upcoming);

    int executeOneTest(std::uint32_t twait_before, std::uint32_t twait_after, const std::string& image_path,
                       const std::string& start_image_path, std::uint32_t start_image_time);
    std::int32_t responseTimeMS() const;

    int displayImageFor(const std::string& image_path, std::uint32_t time);
    int displayUntilButtonClicked(const std::string& image_path, const std::string& button_path,
                                  std::uint32_t timeout_ms);
    int displayImageUntilUnClicked(const std::string& image_path, std::uint32_t timeout_ms);
    int displayQuitConfirmation(const std::string& image_path, const std::string& button_ok_path,
                                const std::string& button_cancel_path, const std::string& button_quit_path);

private:
    friend struct StimoraProbe;

    // Dates onsets by the vertical blank they waited for, once checkDisplay judged the presents
    // by the display's counter and found them synchronised; empty otherwise.
    std::unique_ptr<vblank::Counter> onset_counter;

    void render_once();
    // Presents what was drawn and answers when it reached the screen, in microseconds of the
    // engine's clock: the vertical blank's own time where checkDisplay found it known, else the
    // clock read as the present returned.
    std::int64_t presentStamped();
    bool loadImage(const std::string& path);
    bool loadFromSVG_GLIB(const std::string& path, int width, int height);
    // The slide's texture at width x height: from the cache, or rasterised and cached. Null
    // when the file cannot be drawn; reports nothing.
    SDL_Texture* slideTexture(const std::string& path, int width, int height);
    // Uploads `slide_surface` as a texture the cache keeps, among the slides uploaded ahead
    // of their showing when `ahead`, else among the shown ones; then frees the surface and
    // lets the pixels go. Null when SDL cannot make the texture.
    SDL_Texture* keepSlide(const std::string& path, int width, int height, bool ahead);
    // Keeps the slide at the window's size whatever is shown or uploaded ahead after it:
    // for the images every trial shows.
    void pinSlide(const std::string& path);
    // Uploads one slide drawn ahead, if any: for moments when nothing waits on the render
    // thread.
    void uploadDrawnAhead();

    void onEvent(const SDL_Event& event);
    void loop_once();
    // The release that `event` (a left-button release) stands for, on the engine's clock.
    std::int64_t releaseStamp(const SDL_MouseButtonEvent& event);
    // When to present the stimulus so that it appears a foreperiod after the press.
    std::int64_t askForStimulusAt() const;
    void notePresentDuration(std::int64_t duration_us);
    // Fills the window with one colour, makes it the background, and presents it: the
    // onset's stamp.
    std::int64_t showColor(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t alpha);
    // Starts the input thread that stamps releases, where it can run, and says how releases
    // are timed.
    void startReleaseStamps();
    // Times releases by SDL's timestamps from now on, `why` in words for the log.
    void stopReleaseStamps(std::string why);

    void loadButton(const std::string& path, SDL_Rect& rect, SDL_Surface*& surface, SDL_Texture*& texture,
                    unsigned char*& pixels, float factor);
    bool isInsideButton(int x, int y, const SDL_Rect& rect) const;

    // The member layout below is the documented one, with the slide cache after it;
    // cleanup() releases the owned handles by hand, in the documented order. `slide_texture`
    // belongs to the cache, and the pixels under a slide live only until it is uploaded.
    bool running = true;
    SDL_Window* window = nullptr;
    std::uint32_t release_timestamp = 0;
    std::uint32_t stimulus_tick = 0;
    std::uint32_t foreperiod_ms = 0;
    std::uint32_t answer_window_ms = 0;
    std::string stimulus_path;
    unsigned char* slide_pixels = nullptr;
    SDL_Surface* slide_surface = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* slide_texture = nullptr;
    std::int32_t result_code = 1;
    std::int32_t response_time_ms = -1;
    std::uint32_t start_image_ms = 0;
    std::uint32_t start_tick = 0;
    bool started = false;
    std::uint32_t press_tick = 0;
    // The same moments on the engine's microsecond clock, which the foreperiod, the answer
    // window and the response time are counted on: `press_tick` and `stimulus_tick` mark the
    // phases, as ticks of 0 mean not yet.
    std::int64_t press_us = 0;
    std::int64_t white_us = 0; // the white screen's onset at the press
    std::int64_t stimulus_us = 0;
    std::int64_t release_us = 0;
    // How long the last few stimulus presents took, 0 for none yet.
    std::array<std::int64_t, 8> present_durations_us{};
    std::size_t next_present_duration = 0;
    std::int64_t tick_offset_us = 0; // the engine's clock minus SDL's ticks, when the trial began
    std::unique_ptr<input_stamps::ReleaseStamps> release_stamps; // none where the thread cannot run
    std::string release_timing;
    SDL_Rect button_rect{0, 0, 0, 0};
    SDL_Surface* button_surface = nullptr;
    SDL_Texture* button_texture = nullptr;
    unsigned char* button_pixels = nullptr;
    std::unique_ptr<slide_cache::Cache> slides;
    std::unique_ptr<slide_preparer::Preparer> preparer; // reads `slides`, so it goes first
    std::uint32_t slides_rasterised = 0;                // how many slide rasterisations this object made
    // The file and window width the next-button slots were drawn for.
    std::string next_button_path;
    int next_button_window_width = 0;
    std::uint32_t buttons_rasterised = 0;   // how many button rasterisations this object made
    std::int64_t synchronised_frame_us = 0; // one frame, when checkDisplay judged the display synchronised; else 0
};
