#pragma once
// The engine seam: the protocol drives the stimulus engine through this interface only,
// so that a whole battery can be played by a scripted patient in the tests. Production
// uses StimoraEngine, a thin adapter over the engine library's class Stimora.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// What the screen a battery runs on can promise: the engine's own record of its display
// check (stimora/display_check.h), which whoever reads its members includes.
struct DisplayCheck;

class Engine {
public:
    virtual ~Engine() = default;

    // True when the presentation window is open.
    virtual bool init() = 0;
    // Releases the window and everything drawn; the object is not used afterwards.
    virtual void cleanup() = 0;
    // Times a run of presents in the open window (at most one second); see DisplayCheck.
    virtual DisplayCheck checkDisplay() = 0;

    // The slides the coming screens will show, in order, so that the engine can draw them
    // while the patient looks at the current one. Only a hint: any slide may still be shown.
    virtual void prepareSlides(const std::vector<std::string>& upcoming) = 0;

    virtual void setBackgroundColor(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t alpha) = 0;
    virtual int executeOneTest(std::uint32_t twait_before, std::uint32_t twait_after, const std::string& image_path,
                               const std::string& start_image_path, std::uint32_t start_image_time) = 0;
    virtual std::int32_t responseTimeMS() const = 0;
    virtual int displayImageFor(const std::string& image_path, std::uint32_t time) = 0;
    virtual int displayUntilButtonClicked(const std::string& image_path, const std::string& button_path,
                                          std::uint32_t timeout_ms) = 0;
    virtual int displayImageUntilUnClicked(const std::string& image_path, std::uint32_t timeout_ms) = 0;
    virtual int displayQuitConfirmation(const std::string& image_path, const std::string& button_ok_path,
                                        const std::string& button_cancel_path, const std::string& button_quit_path) = 0;
};

// How the test runner makes one engine per battery.
using EngineFactory = std::function<std::unique_ptr<Engine>()>;
