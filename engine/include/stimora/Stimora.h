#pragma once
// The stimulus engine: one full-screen presentation window, SVG slides rasterised to its
// size, the timed go/no-go trial and the slide and button screens. Every call blocks until
// its screen or trial is over and answers with a result code; nothing here throws.

#include <SDL2/SDL.h>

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

class STIMORA_EXPORT Stimora {
public:
    Stimora();
    // Releases whatever cleanup() has not released yet.
    ~Stimora();
    Stimora(const Stimora&) = delete;
    Stimora& operator=(const Stimora&) = delete;

    // 1 when the window is open, 0 on failure (SDL's error text goes to standard output).
    int init();
    void cleanup();

    // What the screen a battery runs on can promise: its mode, the renderer SDL chose, and
    // how a run of presents is spaced. `vsync` tells whether the presents followed the
    // refresh, judged from their timing alone: a driver may accept the request for
    // synchronisation and still return from every present at once.
    struct DisplayCheck {
        int width = 0;
        int height = 0;
        int refresh_hz = 0; // 0 when the display does not say
        std::string renderer;
        std::uint32_t renderer_flags = 0; // SDL_RendererFlags
        bool vsync = false;
        int presents = 0; // intervals timed
        double interval_mean_ms = 0;
        double interval_sd_ms = 0;
    };
    // Times about sixty presents of the background colour, in at most one second, and leaves
    // the window showing that colour. Without an open window: all zero, vsync false.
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

    void render_once();
    // Presents what was drawn and answers when it reached the screen, in microseconds of the
    // engine's clock.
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

    void loadButton(const std::string& path, SDL_Rect& rect, SDL_Surface*& surface, SDL_Texture*& texture,
                    unsigned char*& pixels, float factor);
    void positionButton(int bottom_gap, int right_gap, SDL_Rect& rect);
    void positionButtonRelative(const SDL_Rect& reference, int vertical_gap, int horizontal_gap, SDL_Rect& rect);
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
    std::uint32_t buttons_rasterised = 0; // how many button rasterisations this object made
};
