// The blocking slide screens and their buttons: timed slide, slide with a next button,
// release slide and quit screen.

#include "stimora/Stimora.h"

#include "engine/src/raster.h"
#include "engine/src/report.h"
#include "stimora/result_codes.h"
#include "stimora/screen_layout.h"

#include <utility>

namespace {

using screen_layout::NEXT_BUTTON_WIDTH_CAP;
using screen_layout::QUIT_BUTTON_WIDTH_CAP;

// An upload of a slide drawn ahead takes a few tens of milliseconds at most: a timed screen
// with less time left than this starts none, so that it ends on time.
constexpr std::uint32_t IDLE_WORK_MARGIN_MS = 100;

enum class Ending { TimeUp, WindowClosed, Mouse, Escape, OtherKey };

// How every screen waits: each iteration checks the time limit (when there is one), then
// takes at most one event; with none queued, it gives `idle` a turn. Events queued before
// the screen began count. Never sleeps.
template <typename MouseRule, typename Idle>
Ending waitForInput(std::uint32_t start, const std::uint32_t* limit, bool keys, MouseRule ends_on_mouse, Idle idle) {
    for (;;) {
        const std::uint32_t elapsed = SDL_GetTicks() - start;
        if (limit != nullptr && elapsed >= *limit) {
            return Ending::TimeUp;
        }
        SDL_Event event;
        if (SDL_PollEvent(&event) == 0) {
            if (limit == nullptr || *limit - elapsed > IDLE_WORK_MARGIN_MS) {
                idle();
            }
            continue;
        }
        if (event.type == SDL_QUIT) {
            return Ending::WindowClosed;
        }
        if (ends_on_mouse(event)) {
            return Ending::Mouse;
        }
        if (keys && event.type == SDL_KEYUP) {
            return event.key.keysym.sym == SDLK_ESCAPE ? Ending::Escape : Ending::OtherKey;
        }
    }
}

bool isLeftRelease(const SDL_Event& event) {
    return event.type == SDL_MOUSEBUTTONUP && event.button.button == SDL_BUTTON_LEFT;
}

// Copies a texture if it was made: a slide or button that failed to load leaves nothing
// to copy, and the background colour shows in its place.
void copyIfLoaded(SDL_Renderer* renderer, SDL_Texture* texture, const SDL_Rect* destination) {
    if (texture != nullptr) {
        SDL_RenderCopy(renderer, texture, nullptr, destination);
    }
}

// The quit screen's own button slots, released when the screen returns.
struct ButtonSlots {
    SDL_Rect rect{0, 0, 0, 0};
    SDL_Surface* surface = nullptr;
    SDL_Texture* texture = nullptr;
    unsigned char* pixels = nullptr;

    ButtonSlots() = default;
    ButtonSlots(const ButtonSlots&) = delete;
    ButtonSlots& operator=(const ButtonSlots&) = delete;
    ~ButtonSlots() { raster::release(texture, surface, pixels); }
};

} // namespace

int Stimora::displayImageFor(const std::string& image_path, std::uint32_t time) {
    if (renderer == nullptr) {
        return result_code = result_codes::PROGRAM_FAILURE;
    }
    result_code = result_codes::GOOD;
    const std::uint32_t start = SDL_GetTicks();
    if (displayImage(image_path) == 0) {
        return result_code = result_codes::PROGRAM_FAILURE;
    }
    const auto no_mouse_rule = [](const SDL_Event&) { return false; };
    if (waitForInput(start, &time, true, no_mouse_rule, [this] { uploadDrawnAhead(); }) == Ending::Escape) {
        result_code = result_codes::USER_ASK_QUIT;
    }
    return result_code;
}

int Stimora::displayUntilButtonClicked(const std::string& image_path, const std::string& button_path,
                                       std::uint32_t timeout_ms) {
    if (renderer == nullptr) {
        return result_code = result_codes::PROGRAM_FAILURE;
    }
    result_code = result_codes::GOOD;
    const std::uint32_t start = SDL_GetTicks();
    // loadImage leaves the slide drawn in the back buffer; only the button goes over it.
    loadImage(image_path);
    int window_width = 0;
    int window_height = 0;
    SDL_GetWindowSize(window, &window_width, &window_height);
    // Slide after slide shows the same next button: the one drawn for this window width is
    // kept rather than parsed and rasterised again between the click and the next slide.
    if (button_texture == nullptr || button_path != next_button_path || window_width != next_button_window_width) {
        loadButton(button_path, button_rect, button_surface, button_texture, button_pixels, NEXT_BUTTON_WIDTH_CAP);
        next_button_path = button_path;
        next_button_window_width = window_width;
    }
    const screen_layout::Box at = screen_layout::next_button(window_width, window_height, button_rect.w, button_rect.h);
    button_rect.x = at.x;
    button_rect.y = at.y;
    copyIfLoaded(renderer, button_texture, &button_rect);
    render_once();
    const auto on_button = [this](const SDL_Event& event) {
        return isLeftRelease(event) && button_texture != nullptr &&
               isInsideButton(event.button.x, event.button.y, button_rect);
    };
    if (waitForInput(start, &timeout_ms, true, on_button, [this] { uploadDrawnAhead(); }) == Ending::Escape) {
        result_code = result_codes::USER_ASK_QUIT;
    }
    return result_code;
}

int Stimora::displayImageUntilUnClicked(const std::string& image_path, std::uint32_t timeout_ms) {
    if (renderer == nullptr) {
        return result_code = result_codes::PROGRAM_FAILURE;
    }
    result_code = result_codes::GOOD;
    const std::uint32_t start = SDL_GetTicks();
    // The release image comes back after every early release: no slide drawn ahead meanwhile
    // may push it out.
    pinSlide(image_path);
    loadImage(image_path);
    render_once();
    if (waitForInput(start, &timeout_ms, true, isLeftRelease, [this] { uploadDrawnAhead(); }) == Ending::Escape) {
        result_code = result_codes::USER_ASK_QUIT;
    }
    return result_code;
}

int Stimora::displayQuitConfirmation(const std::string& image_path, const std::string& button_ok_path,
                                     const std::string& button_cancel_path, const std::string& button_quit_path) {
    if (renderer == nullptr) {
        return result_code = result_codes::PROGRAM_FAILURE;
    }
    result_code = result_codes::GOOD;
    int width = 0;
    int height = 0;
    SDL_GetWindowSize(window, &width, &height);
    loadImage(image_path);

    ButtonSlots ok;
    ButtonSlots cancel;
    ButtonSlots quit;
    loadButton(button_ok_path, ok.rect, ok.surface, ok.texture, ok.pixels, QUIT_BUTTON_WIDTH_CAP);
    loadButton(button_quit_path, quit.rect, quit.surface, quit.texture, quit.pixels, QUIT_BUTTON_WIDTH_CAP);
    loadButton(button_cancel_path, cancel.rect, cancel.surface, cancel.texture, cancel.pixels, QUIT_BUTTON_WIDTH_CAP);
    const auto box = [](const SDL_Rect& rect) { return screen_layout::Box{rect.x, rect.y, rect.w, rect.h}; };
    const screen_layout::QuitButtons placed =
        screen_layout::quit_buttons(width, height, box(ok.rect), box(cancel.rect), box(quit.rect));
    const auto place = [](SDL_Rect& rect, const screen_layout::Box& at) {
        rect.x = at.x;
        rect.y = at.y;
    };
    place(ok.rect, placed.ok);
    place(cancel.rect, placed.cancel);
    place(quit.rect, placed.quit);

    // The slide is in the back buffer since loadImage; the buttons go over it.
    copyIfLoaded(renderer, ok.texture, &ok.rect);
    copyIfLoaded(renderer, cancel.texture, &cancel.rect);
    copyIfLoaded(renderer, quit.texture, &quit.rect);
    render_once();

    // Tested in this order, the first hit decides. A release on no button, or on a button
    // that failed to load, leaves the screen waiting: only one of the three choices may end
    // an interrupted step.
    const std::pair<const ButtonSlots*, int> choices[] = {
        {&ok, result_codes::USER_CONFIRM_QUIT},
        {&cancel, result_codes::USER_CANCEL_QUIT},
        {&quit, result_codes::USER_CONFIRM_QUIT_ALL},
    };
    // Keys do nothing here, except when no button could be drawn: Escape then resumes, so
    // the patient is never stuck on a screen without a way out.
    const bool no_button = ok.texture == nullptr && cancel.texture == nullptr && quit.texture == nullptr;
    const auto on_choice = [&](const SDL_Event& event) {
        if (no_button && event.type == SDL_KEYUP && event.key.keysym.sym == SDLK_ESCAPE) {
            result_code = result_codes::USER_CANCEL_QUIT;
            return true;
        }
        if (!isLeftRelease(event)) {
            return false;
        }
        for (const auto& [button, code] : choices) {
            if (button->texture != nullptr && isInsideButton(event.button.x, event.button.y, button->rect)) {
                result_code = code;
                return true;
            }
        }
        return false;
    };
    if (waitForInput(0, nullptr, false, on_choice, [this] { uploadDrawnAhead(); }) == Ending::WindowClosed) {
        // The window is going (closed, a logout, a termination signal) while the patient is
        // asked whether to leave: that is leaving, never the interrupted step's completion.
        engine_report::report("Window closed on the quit screen: taken as the quit button\n");
        result_code = result_codes::USER_CONFIRM_QUIT_ALL;
    }
    return result_code;
}

void Stimora::loadButton(const std::string& path, SDL_Rect& rect, SDL_Surface*& surface, SDL_Texture*& texture,
                         unsigned char*& pixels, float factor) {
    raster::release(texture, surface, pixels);
    // A button that cannot be drawn takes no room and cannot be hit; the screen stays usable.
    rect.w = 0;
    rect.h = 0;
    int window_width = 0;
    int window_height = 0;
    SDL_GetWindowSize(window, &window_width, &window_height);
    const auto document = raster::open(path);
    if (!document) {
        return;
    }
    const screen_layout::ButtonSize size =
        screen_layout::button_size(document->width, document->height, window_width, factor);
    pixels = raster::draw(*document, size.scale, document->width, document->height);
    ++buttons_rasterised;
    if (pixels == nullptr) {
        return;
    }
    // The scaled drawing lies in the top-left part of the buffer, read with its full rows.
    surface = raster::wrap(pixels, size.w, size.h, document->width * 4);
    texture = surface != nullptr ? raster::texture(renderer, surface) : nullptr;
    if (texture == nullptr) {
        raster::release(texture, surface, pixels);
        return;
    }
    SDL_QueryTexture(texture, nullptr, nullptr, &rect.w, &rect.h);
}

bool Stimora::isInsideButton(int x, int y, const SDL_Rect& rect) const {
    // All four edge lines count, so the area reaches one pixel past the image right and below.
    return rect.x <= x && x <= rect.x + rect.w && rect.y <= y && y <= rect.y + rect.h;
}
