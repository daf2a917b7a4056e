// The window, its renderer and the drawing operations every screen uses.

#include "stimora/Stimora.h"

#include "engine/src/clock.h"
#include "engine/src/raster.h"
#include "engine/src/report.h"
#include "engine/src/slide_cache.h"
#include "engine/src/slide_preparer.h"

#include <SDL2/SDL_image.h>
#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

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

// The shared objects in the process, by the names the dynamic loader knows them by.
std::set<std::string> loadedObjects() {
    std::set<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* found) {
            if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0') {
                static_cast<std::set<std::string>*>(found)->insert(info->dlpi_name);
            }
            return 0;
        },
        &names);
    return names;
}

// Keeps loaded, for the rest of the process, every shared object loaded while it lives: the
// OpenGL driver that the window and its renderer bring in. SDL_Quit closes SDL's connection
// to the X server, and the driver goes with it unless another connection (the toolkit's)
// uses it too. Mesa's drivers keep process-wide state they never free, such as the map of
// the processor's caches on AMD processors: each unload lost it, and the leak check at exit
// took it for a leak of a module no longer there. Kept, the driver is loaded once and its
// state lives as long as the process, however many batteries open and close the window.
class KeepsWhatLoads {
public:
    KeepsWhatLoads() : before(loadedObjects()) {}
    ~KeepsWhatLoads() {
        for (const std::string& name : loadedObjects()) {
            if (!before.contains(name)) {
                // The handle is never closed: the object stays whatever its other users do.
                static_cast<void>(dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE));
            }
        }
    }
    KeepsWhatLoads(const KeepsWhatLoads&) = delete;
    KeepsWhatLoads& operator=(const KeepsWhatLoads&) = delete;

private:
    std::set<std::string> before;
};

} // namespace

Stimora::Stimora()
    : slides(std::make_unique<slide_cache::Cache>()), preparer(std::make_unique<slide_preparer::Preparer>(*slides)) {
    raster::mapLargeBlocks();
}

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
    const KeepsWhatLoads drivers;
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
    // A synchronised present returns when the picture goes to the glass, so the tick read
    // after it is the picture's onset; without it the present returns at once and the
    // picture follows up to a frame later. Drivers that cannot synchronise ignore the request.
    renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_PRESENTVSYNC);
    if (renderer == nullptr) {
        report(SDL_GetError());
        return 0;
    }
    SDL_SetThreadPriority(SDL_THREAD_PRIORITY_TIME_CRITICAL);
    return 1;
}

void Stimora::cleanup() {
    preparer->clear();
    slide_texture = nullptr;
    slides->clear();
    raster::release(slide_surface, slide_pixels);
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

void Stimora::prepareSlides(const std::vector<std::string>& upcoming) {
    if (renderer == nullptr) {
        return;
    }
    int width = 0;
    int height = 0;
    SDL_GetWindowSize(window, &width, &height);
    preparer->announce(upcoming, width, height);
}

void Stimora::render_once() { SDL_RenderPresent(renderer); }

std::int64_t Stimora::presentStamped() {
    render_once();
    return engine_clock::now_us();
}

bool Stimora::loadImage(const std::string& path) {
    SDL_RenderClear(renderer);
    int width = 0;
    int height = 0;
    SDL_GetWindowSize(window, &width, &height);
    slide_texture = slideTexture(path, width, height);
    if (slide_texture == nullptr) {
        report("Error in load SVG\n");
        return false;
    }
    SDL_RenderCopy(renderer, slide_texture, nullptr, nullptr);
    return true;
}

SDL_Texture* Stimora::slideTexture(const std::string& path, int width, int height) {
    slide_preparer::Pixels drawn_ahead = preparer->shown(path, width, height);
    if (SDL_Texture* cached = slides->find(path, width, height, slide_texture)) {
        return cached;
    }
    if (drawn_ahead) {
        raster::release(slide_surface, slide_pixels);
        slide_pixels = drawn_ahead.release();
        slide_surface = raster::wrap(slide_pixels, width, height, width * 4);
    } else if (!loadFromSVG_GLIB(path, width, height)) {
        return nullptr;
    }
    return keepSlide(path, width, height, false);
}

SDL_Texture* Stimora::keepSlide(const std::string& path, int width, int height, bool ahead) {
    SDL_Texture* made = slide_surface != nullptr ? raster::texture(renderer, slide_surface) : nullptr;
    // Once uploaded, the pixels are the texture's: keeping the buffer would hold them twice.
    // It goes back to the thread that draws ahead, for the next slide.
    SDL_FreeSurface(slide_surface);
    slide_surface = nullptr;
    preparer->recycle(slide_preparer::Pixels(slide_pixels), width, height);
    slide_pixels = nullptr;
    if (made == nullptr) {
        return nullptr;
    }
    if (ahead) {
        slides->insertAhead(path, width, height, made);
    } else {
        slides->insertShown(path, width, height, made, slide_texture);
    }
    return made;
}

void Stimora::pinSlide(const std::string& path) {
    int width = 0;
    int height = 0;
    SDL_GetWindowSize(window, &width, &height);
    slides->pin(path, width, height);
}

void Stimora::uploadDrawnAhead() {
    int width = 0;
    int height = 0;
    SDL_GetWindowSize(window, &width, &height);
    std::optional<slide_preparer::Prepared> drawn = preparer->takeDrawn(width, height);
    if (!drawn) {
        return;
    }
    raster::release(slide_surface, slide_pixels);
    slide_pixels = drawn->pixels.release();
    slide_surface = raster::wrap(slide_pixels, width, height, width * 4);
    keepSlide(drawn->path, width, height, true);
}

bool Stimora::loadFromSVG_GLIB(const std::string& path, int width, int height) {
    raster::release(slide_surface, slide_pixels);
    const auto document = raster::open(path);
    if (!document) {
        return false;
    }
    ++slides_rasterised;
    slide_pixels = raster::drawFitted(*document, width, height);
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

Stimora::DisplayCheck Stimora::checkDisplay() {
    DisplayCheck check;
    if (renderer == nullptr) {
        return check;
    }
    SDL_DisplayMode mode{};
    if (SDL_GetCurrentDisplayMode(SDL_GetWindowDisplayIndex(window), &mode) == 0) {
        check.width = mode.w;
        check.height = mode.h;
        check.refresh_hz = mode.refresh_rate;
    }
    SDL_RendererInfo info{};
    if (SDL_GetRendererInfo(renderer, &info) == 0) {
        check.renderer = info.name;
        check.renderer_flags = info.flags;
    }

    // A driver may queue the first frames without waiting: those presents are not timed.
    constexpr int UNTIMED_PRESENTS = 3;
    constexpr int TIMED_PRESENTS = 57;
    constexpr double BUDGET_MS = 1000;
    const double ticks_per_ms = static_cast<double>(SDL_GetPerformanceFrequency()) / 1000.0;
    const Uint64 start = SDL_GetPerformanceCounter();
    const auto elapsed_ms = [&](Uint64 from) {
        return static_cast<double>(SDL_GetPerformanceCounter() - from) / ticks_per_ms;
    };
    for (int i = 0; i < UNTIMED_PRESENTS; ++i) {
        SDL_RenderClear(renderer);
        render_once();
    }
    double sum = 0;
    double sum_of_squares = 0;
    Uint64 previous = SDL_GetPerformanceCounter();
    double interval = 0;
    // The next present is not begun when it would likely end past the budget.
    while (check.presents < TIMED_PRESENTS && elapsed_ms(start) + interval < BUDGET_MS) {
        SDL_RenderClear(renderer);
        render_once();
        const Uint64 now = SDL_GetPerformanceCounter();
        interval = static_cast<double>(now - previous) / ticks_per_ms;
        previous = now;
        sum += interval;
        sum_of_squares += interval * interval;
        ++check.presents;
    }
    if (check.presents > 0) {
        const double n = check.presents;
        check.interval_mean_ms = sum / n;
        check.interval_sd_ms = n > 1 ? std::sqrt(std::max(0.0, (sum_of_squares - sum * sum / n) / (n - 1))) : 0;
    }
    // Presents that follow the refresh come one frame apart, steadily. Presents that return
    // at once are spaced by whatever drawing takes, which a frame's length would match only
    // by chance, and not steadily.
    if (check.refresh_hz > 0 && check.presents >= 10) {
        const double frame_ms = 1000.0 / check.refresh_hz;
        check.vsync =
            std::abs(check.interval_mean_ms - frame_ms) <= 0.1 * frame_ms && check.interval_sd_ms <= 0.1 * frame_ms;
    }
    return check;
}
