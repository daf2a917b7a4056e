#pragma once
// A Velorin installation made for one end-to-end test: the program's data folders copied
// from a built tree, with the test's protocol settings and a code colour in the top-left
// corner of every slide and stimulus picture, so that a simulated patient can tell from one
// pixel of the screen which file the engine shows. Buttons keep their real drawings.

#include "tests/support/XInput.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace test_support {

// Where the code is read on screen: well inside the marked square at any window from 640
// pixels wide, since slides are drawn from the top-left corner at the window's width.
inline constexpr int CODE_X = 8;
inline constexpr int CODE_Y = 8;

// The code colour of each marked file, a path relative to the protocol's "Images/" folder
// ("slides/clic.svg", "Items_images_demos/VB_chameau.svg").
class ScreenCodes {
public:
    void add(const std::string& file);
    // The file drawn with this code, or nothing for any other colour (white, a background).
    std::optional<std::string> file_of(Rgb colour) const;
    Rgb colour_of(const std::string& file) const;

private:
    std::map<std::string, Rgb> colours_;
    std::map<std::uint32_t, std::string> files_;
};

class MarkedInstallation {
public:
    // Copies `source_root` (a folder holding velorin_core/, velorin_gui/ and VERSION, symbolic
    // links followed) into `root`, writes `settings` as the protocol settings and marks every
    // slide and picture. Throws std::runtime_error when an SVG file is not drawn on the
    // 1920 x 1080 canvas the marker assumes.
    MarkedInstallation(const std::filesystem::path& source_root, const std::filesystem::path& root,
                       const nlohmann::ordered_json& settings);

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path protocol_dir() const { return root_ / "velorin_core"; }
    std::filesystem::path gui_dir() const { return root_ / "velorin_gui"; }
    const ScreenCodes& codes() const { return codes_; }

    // Replaces the analysis service's public key by the test's own.
    void use_public_key(const std::filesystem::path& public_pem) const;
    // Replaces the mail settings of the interface folder.
    void write_mail_settings(const nlohmann::ordered_json& settings) const;

private:
    std::filesystem::path root_;
    ScreenCodes codes_;
};

// Protocol settings that keep a whole battery to under a minute: foreperiods of 0.1 to
// 0.2 s, an answer window of 0.4 s and a short click slide.
nlohmann::ordered_json short_settings();

} // namespace test_support
