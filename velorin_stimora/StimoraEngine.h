#pragma once
// The engine seam over the real stimulus engine: every call goes straight to Stimora.

#include "velorin_core/Engine.h"

#include <stimora/Stimora.h>

class StimoraEngine final : public Engine {
public:
    // The factory start-up hands to the test runner.
    static std::unique_ptr<Engine> create();

    // Ends the screen or trial that an open engine is waiting in, as a closed window would,
    // so that a termination request is seen at once. Safe from any thread.
    static void interrupt();

    ~StimoraEngine() override;

    bool init() override;
    void cleanup() override;
    DisplayCheck checkDisplay() override;
    void prepareSlides(const std::vector<std::string>& upcoming) override;
    void setBackgroundColor(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t alpha) override;
    int executeOneTest(std::uint32_t twait_before, std::uint32_t twait_after, const std::string& image_path,
                       const std::string& start_image_path, std::uint32_t start_image_time) override;
    std::int32_t responseTimeMS() const override;
    int displayImageFor(const std::string& image_path, std::uint32_t time) override;
    int displayUntilButtonClicked(const std::string& image_path, const std::string& button_path,
                                  std::uint32_t timeout_ms) override;
    int displayImageUntilUnClicked(const std::string& image_path, std::uint32_t timeout_ms) override;
    int displayQuitConfirmation(const std::string& image_path, const std::string& button_ok_path,
                                const std::string& button_cancel_path, const std::string& button_quit_path) override;

private:
    Stimora stimora;
    bool is_open = false;
};
