/*
 * Forwards the test runner's calls to a Stimora object and lets another thread end a screen that
 * is waiting for input. The forwarding methods add nothing of their own; init and cleanup also
 * keep a count of open engines, under the same mutex that interrupt() takes before it touches
 * SDL's queue.
 */
#include "velorin_stimora/StimoraEngine.h"

#include <spdlog/spdlog.h>

#include <mutex>

namespace {

// SDL's event queue exists only while an engine is open: interrupt() may push into it from
// another thread only between a successful init and the matching cleanup.
std::mutex open_engines_mutex;
// Read and changed only with the mutex held. An engine's is_open says whether it is counted here.
int open_engines = 0;

} // namespace

std::unique_ptr<Engine> StimoraEngine::create() { return std::make_unique<StimoraEngine>(); }

bool StimoraEngine::init() {
    const std::lock_guard lock(open_engines_mutex);
    // Stimora reports success as a non-zero value. The lock is held for the whole call, so
    // interrupt() cannot see a half-open engine.
    const bool opened = stimora.init() != 0;
    if (opened)
        SPDLOG_INFO("Engine: button releases are {}", stimora.releaseTiming());
    else
        SPDLOG_ERROR("Engine: the window did not open: {}", SDL_GetError());
    // A second successful init of the same engine is not counted again, so one cleanup brings the
    // count from 1 back to 0.
    if (opened && !is_open) {
        is_open = true;
        ++open_engines;
    }
    return opened;
}

void StimoraEngine::cleanup() {
    const std::lock_guard lock(open_engines_mutex);
    // Torn down under the lock, so no event is pushed while SDL is closing. Repeated calls lower
    // the count only once.
    stimora.cleanup();
    if (is_open) {
        is_open = false;
        --open_engines;
    }
}

DisplayCheck StimoraEngine::checkDisplay() { return stimora.checkDisplay(); }

StimoraEngine::~StimoraEngine() {
    if (is_open)
        cleanup();
}

void StimoraEngine::interrupt() {
    // An engine still starting holds the lock until its window shows: cut that wait short
    // first.
    Stimora::abandonStart();
    // Must come after abandonStart(): taking the lock first would wait for the very start that is
    // to be cut short.
    const std::lock_guard lock(open_engines_mutex);
    if (open_engines == 0)
        return;
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    // SDL copies the event into its queue, so a local variable will do. The lock is still held,
    // which keeps cleanup from closing the queue meanwhile.
    SDL_PushEvent(&quit);
}

void StimoraEngine::prepareSlides(const std::vector<std::string>& upcoming) { stimora.prepareSlides(upcoming); }

void StimoraEngine::setBackgroundColor(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t alpha) {
    stimora.setBackgroundColor(r, g, b, alpha);
}

int StimoraEngine::executeOneTest(std::uint32_t twait_before, std::uint32_t twait_after, const std::string& image_path,
                                  const std::string& start_image_path, std::uint32_t start_image_time) {
    return stimora.executeOneTest(twait_before, twait_after, image_path, start_image_path, start_image_time);
}

std::int32_t StimoraEngine::responseTimeMS() const { return stimora.responseTimeMS(); }

int StimoraEngine::displayImageFor(const std::string& image_path, std::uint32_t time) {
    return stimora.displayImageFor(image_path, time);
}

int StimoraEngine::displayUntilButtonClicked(const std::string& image_path, const std::string& button_path,
                                             std::uint32_t timeout_ms) {
    return stimora.displayUntilButtonClicked(image_path, button_path, timeout_ms);
}

int StimoraEngine::displayImageUntilUnClicked(const std::string& image_path, std::uint32_t timeout_ms) {
    return stimora.displayImageUntilUnClicked(image_path, timeout_ms);
}

int StimoraEngine::displayQuitConfirmation(const std::string& image_path, const std::string& button_ok_path,
                                           const std::string& button_cancel_path, const std::string& button_quit_path) {
    return stimora.displayQuitConfirmation(image_path, button_ok_path, button_cancel_path, button_quit_path);
}
