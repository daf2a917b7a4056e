// The window, its renderer and the drawing operations every screen uses.

#include "stimora/Stimora.h"

#include "engine/src/clock.h"
#include "engine/src/display_judgement.h"
#include "engine/src/input_stamps.h"
#include "engine/src/raster.h"
#include "engine/src/report.h"
#include "engine/src/slide_cache.h"
#include "engine/src/slide_preparer.h"
#include "engine/src/vblank.h"
#include "engine/src/window_start.h"

#include <SDL2/SDL_image.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <optional>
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
    // Created hidden, so that showing it is a step of its own that cannot wait for ever, and
    // for OpenGL, the renderer SDL picks first: for any other kind, the renderer would make
    // the window again and wait for it to be shown again, with no deadline.
    window = SDL_CreateWindow("Velorin", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 640, 480,
                              SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_HIDDEN | SDL_WINDOW_OPENGL);
    if (window == nullptr) {
        report(SDL_GetError());
        return 0;
    }
    if (const std::string not_shown = window_start::show(window); !not_shown.empty()) {
        SDL_DestroyWindow(window);
        window = nullptr;
        IMG_Quit();
        SDL_Quit();
        SDL_SetError("%s", not_shown.c_str());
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
    startReleaseStamps();
    return 1;
}

void Stimora::abandonStart() { window_start::abandon(); }

void Stimora::startReleaseStamps() {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) {
        stopReleaseStamps(std::string("the video driver is \"") + SDL_GetCurrentVideoDriver() + "\", not X11");
        return;
    }
    release_stamps = std::make_unique<input_stamps::ReleaseStamps>(DisplayString(info.info.x11.display));
    if (release_stamps->running()) {
        release_timing = "stamped on arrival in microseconds by an input thread (XInput 2 raw button events)";
        return;
    }
    stopReleaseStamps(release_stamps->why_not());
}

void Stimora::stopReleaseStamps(std::string why) {
    release_stamps.reset();
    release_timing = "SDL's event timestamps, whole milliseconds (no input thread: " + std::move(why) + ")";
}

void Stimora::cleanup() {
    release_stamps.reset();
    release_timing.clear();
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
    if (renderer != nullptr) {
        showColor(r, g, b, alpha);
    }
    return 1;
}

std::int64_t Stimora::showColor(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t alpha) {
    SDL_Rect whole{0, 0, 0, 0};
    SDL_GetWindowSize(window, &whole.w, &whole.h);
    SDL_SetRenderDrawColor(renderer, r, g, b, alpha);
    SDL_RenderFillRect(renderer, &whole);
    return presentStamped();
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
    const std::int64_t returned = engine_clock::now_us();
    if (onset_counter) {
        // The blank's timestamp is on the engine's clock already (both are CLOCK_MONOTONIC);
        // one that is not, or that belongs to another blank, leaves the tick.
        if (const std::optional<vblank::Reading> reading = onset_counter->read()) {
            return display_judgement::onsetFromVblank(reading->ust_us, returned, synchronised_frame_us)
                .value_or(returned);
        }
    }
    return returned;
}

bool Stimora::loadImage(const std::string& path) {
    SDL_RenderClear(renderer);
    int width = 0;
    int height = 0;
    SDL_GetWindowSize(window, &width, &height);
    // The screen is cleared: the slide that was on it may make room for this one.
    slide_texture = nullptr;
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
    slides->makeRoom(false, width, height, slide_texture);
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
    slides->makeRoom(true, width, height, slide_texture);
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
    onset_counter.reset();
    synchronised_frame_us = 0;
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
    // They also leave the renderer's own context current, which the driver is asked about.
    constexpr int UNTIMED_PRESENTS = 3;
    constexpr int TIMED_PRESENTS = 57;
    constexpr std::int64_t BUDGET_US = 1000000;
    for (int i = 0; i < UNTIMED_PRESENTS; ++i) {
        SDL_RenderClear(renderer);
        render_once();
    }
    display_judgement::Presents presents;
    presents.renderer = check.renderer;
    presents.gl_renderer = vblank::glRenderer();
    presents.refresh_hz = check.refresh_hz;
    std::optional<vblank::Counter> counter = vblank::Counter::ofCurrentContext();
    const std::int64_t start = engine_clock::now_us();
    std::int64_t previous = start;
    std::int64_t interval = 0;
    // The next present is not begun when it would likely end past the budget.
    while (presents.intervals_ms.size() < TIMED_PRESENTS && engine_clock::now_us() - start + interval < BUDGET_US) {
        SDL_RenderClear(renderer);
        render_once();
        const std::int64_t returned = engine_clock::now_us();
        if (counter) {
            if (const std::optional<vblank::Reading> reading = counter->read()) {
                presents.vblank.push_back({reading->msc, reading->ust_us, returned});
            } else {
                // A counter that stops answering dates nothing: the presents are timed instead.
                counter.reset();
                presents.vblank.clear();
            }
        }
        interval = returned - previous;
        previous = returned;
        presents.intervals_ms.push_back(static_cast<double>(interval) / 1000.0);
    }
    const display_judgement::Spread measured = display_judgement::spread(presents.intervals_ms);
    check.presents = static_cast<int>(presents.intervals_ms.size());
    check.interval_mean_ms = measured.mean;
    check.interval_sd_ms = measured.sd;
    check.gl_renderer = presents.gl_renderer;

    const display_judgement::Judgement judgement = display_judgement::judge(presents);
    check.vsync = judgement.synchronised;
    check.judged_by = judgement.judged_by;
    check.not_synchronised_because = judgement.because;
    if (judgement.synchronised) {
        synchronised_frame_us = judgement.frame_us;
        if (judgement.judged_by == DisplayCheck::Judged::vblank_counter) {
            onset_counter = std::make_unique<vblank::Counter>(*counter);
            check.onset = DisplayCheck::Onset::vblank_timestamp;
        }
    }
    return check;
}
