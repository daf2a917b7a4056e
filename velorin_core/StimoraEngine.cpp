/*
 * Carries the Engine interface over to the `stimora` object, so the protocol never names the
 * library's class. Arguments go through in the same order and results come back as they are; only
 * init() converts its result. No state or check is added here, so call order and error codes are
 * those of the library.
 */
#include "velorin_core/StimoraEngine.h"

// Returned as the base type so that it fits EngineFactory; Engine's virtual destructor lets the
// caller delete it through that type.
std::unique_ptr<Engine> StimoraEngine::create() { return std::make_unique<StimoraEngine>(); }

// The library answers with an integer: zero means failure, anything else an open window.
bool StimoraEngine::init() { return stimora.init() != 0; }

void StimoraEngine::cleanup() { stimora.cleanup(); }

void StimoraEngine::setBackgroundColor(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t alpha) {
  stimora.setBackgroundColor(r, g, b, alpha);
}

// The result code is not translated: telling a good trial from a failed one is the caller's work.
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
