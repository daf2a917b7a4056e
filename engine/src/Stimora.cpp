// The window, its renderer and the drawing operations every screen uses.

#include "stimora/Stimora.h"

#include "engine/src/raster.h"
#include "engine/src/report.h"

#include <SDL2/SDL_image.h>

#include <cstring>

namespace {

using engine_report::report;

// True when SDL chose a video driver that shows nothing although nobody asked for one
// (SDL_VIDEODRIVER unset).
bool fellBackToInvisibleDriver() {
    if (SDL_GetHint(SDL_HINT_VIDEODRIVER) != nullptr) {
        return false;
    }
    const char* driver = SDL_GetCurrentVideoDriver();
    return driver != nullptr && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
}

} // namespace

Stimora::Stimora() = default;

Stimora::~Stimora() {
    // After cleanup() nothing is held, and SDL must not be shut down a second time: another
    // engine object may have started it again since.
    const bool holds_anything = window != nullptr || renderer != nullptr || slide_texture != nullptr ||
                                slide_surface != nullptr || slide_pixels != nullptr || button_texture != nullptr ||
                                button_surface != nullptr || button_pixels != nullptr;
    if (holds_anything) {
        cleanup();
    }
}

int Stimora::init() {
    if (SDL_Init(SDL_INIT_VIDEO) < 0) {
        report(SDL_GetError());
        return 0;
    }
    if (fellBackToInvisibleDriver()) {
        // Without a display SDL quietly picks a driver that draws nowhere: the battery would
        // run unseen and its first trial would wait for ever for a held button.
        const std::string driver = SDL_GetCurrentVideoDriver();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        SDL_SetError("No display available (SDL fell back to its \"%s\" video driver, which shows "
                     "nothing)",
                     driver.c_str());
        report(SDL_GetError());
        return 0;
    }
    if ((IMG_Init(IMG_INIT_PNG) & IMG_INIT_PNG) == 0) {
        report(SDL_GetError());
        return 0;
    }
    // With automatic mouse capture every button release costs SDL an extra round trip to the
    // X server while it pumps events, which delays the release that a response time is
    // taken from. The hint is read when the window is created.
    SDL_SetHint(SDL_HINT_MOUSE_AUTO_CAPTURE, "0");
    window = SDL_CreateWindow("Velorin", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 640, 480,
                              SDL_WINDOW_FULLSCREEN_DESKTOP);
    if (window == nullptr) {
        report(SDL_GetError());
        return 0;
    }
    renderer = SDL_CreateRenderer(window, -1, 0);
    if (renderer == nullptr) {
        report(SDL_GetError());
        return 0;
    }
    SDL_SetThreadPriority(SDL_THREAD_PRIORITY_TIME_CRITICAL);
    return 1;
}

void Stimora::cleanup() {
    raster::release(slide_texture, slide_surface, slide_pixels);
    raster::release(button_texture, button_surface, button_pixels);
    IMG_Quit();
    if (renderer != nullptr) {
        SDL_DestroyRenderer(renderer);
        renderer = nullptr;
    }
    if (window != nullptr) {
        SDL_DestroyWindow(window);
        window = nullptr;
    }
    SDL_Quit();
}

void Stimora::setBackgroundColor(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t alpha) {
    if (renderer == nullptr) {
        return;
    }
    SDL_SetRenderDrawColor(renderer, r, g, b, alpha);
}

int Stimora::displayColor(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t alpha) {
    if (renderer == nullptr) {
        return 1;
    }
    SDL_Rect whole{0, 0, 0, 0};
    SDL_GetWindowSize(window, &whole.w, &whole.h);
    SDL_SetRenderDrawColor(renderer, r, g, b, alpha);
    SDL_RenderFillRect(renderer, &whole);
    render_once();
    return 1;
}

int Stimora::displayImage(const std::string& image_path) {
    if (renderer == nullptr || !loadImage(image_path)) {
        return 0;
    }
    render_once();
    return 1;
}

void Stimora::render_once() { SDL_RenderPresent(renderer); }

bool Stimora::loadImage(const std::string& path) {
    SDL_RenderClear(renderer);
    if (slide_texture != nullptr) {
        SDL_DestroyTexture(slide_texture);
        slide_texture = nullptr;
    }
    int width = 0;
    int height = 0;
    SDL_GetWindowSize(window, &width, &height);
    if (!loadFromSVG_GLIB(path, width, height)) {
        report("Error in load SVG\n");
        return false;
    }
    slide_texture = SDL_CreateTextureFromSurface(renderer, slide_surface);
    SDL_RenderCopy(renderer, slide_texture, nullptr, nullptr);
    return true;
}

bool Stimora::loadFromSVG_GLIB(const std::string& path, int width, int height) {
    raster::release(slide_surface, slide_pixels);
    const auto document = raster::open(path);
    if (!document) {
        return false;
    }
    // One uniform scale that fits the whole document in the window, drawn from the top-left
    // corner: a document of another aspect ratio leaves a transparent band right or below.
    const float scale_x = static_cast<float>(width) / static_cast<float>(document->width);
    const float scale_y = static_cast<float>(height) / static_cast<float>(document->height);
    const float scale = scale_x < scale_y ? scale_x : scale_y;
    slide_pixels = raster::draw(*document, scale, width, height);
    if (slide_pixels == nullptr) {
        return false;
    }
    slide_surface = raster::wrap(slide_pixels, width, height, width * 4);
    if (slide_surface == nullptr) {
        raster::release(slide_surface, slide_pixels);
        return false;
    }
    return true;
}
