#include "tests/support/MarkedInstallation.h"

#include "tests/support/test_helpers.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace test_support {
namespace {

// The canvas every slide and picture is drawn on; the marker is placed in its units.
constexpr const char* CANVAS = R"(width="1920" height="1080" viewBox="0 0 1920 1080")";
// 48 canvas units: 32 pixels on a 1280-pixel-wide window, 16 at 640.
constexpr int MARK_SIZE = 48;
// Codes share this green component, which neither white nor any slide background has.
constexpr std::uint8_t CODE_GREEN = 90;

std::uint32_t key(Rgb colour) { return (colour.r << 16U) | (colour.g << 8U) | colour.b; }

std::string hex(Rgb colour) {
    static const char* digits = "0123456789ABCDEF";
    std::string text = "#";
    for (const std::uint8_t component : {colour.r, colour.g, colour.b}) {
        text += digits[component >> 4U];
        text += digits[component & 0xFU];
    }
    return text;
}

// Draws the code over everything else: the rectangle goes last inside the outer <svg>.
void mark(const fs::path& file, Rgb colour) {
    std::string text = test_helpers::read_file(file);
    const std::size_t root = text.find("<svg");
    const std::size_t root_end = text.find('>', root);
    const std::size_t closing = text.rfind("</svg>");
    if (root == std::string::npos || closing == std::string::npos ||
        text.substr(root, root_end - root).find(CANVAS) == std::string::npos)
        throw std::runtime_error(file.string() + " is not drawn on the 1920 x 1080 canvas the screen code needs");
    const std::string size = std::to_string(MARK_SIZE);
    text.insert(closing, "<rect x=\"0\" y=\"0\" width=\"" + size + "\" height=\"" + size + "\" fill=\"" + hex(colour) +
                             "\"/>\n");
    test_helpers::write_file(file, text);
}

} // namespace

void ScreenCodes::add(const std::string& file) {
    // The code's low byte in red and its high byte, inverted, in blue: every language's
    // slides and the pictures together need more than one byte.
    const std::size_t index = colours_.size() + 1;
    if (index > 0xFFFF)
        throw std::runtime_error("too many files for the screen codes");
    const Rgb colour{static_cast<std::uint8_t>(index & 0xFFU), CODE_GREEN,
                     static_cast<std::uint8_t>(255 - (index >> 8U))};
    colours_.emplace(file, colour);
    files_.emplace(key(colour), file);
}

std::optional<std::string> ScreenCodes::file_of(Rgb colour) const {
    const auto found = files_.find(key(colour));
    if (found == files_.end())
        return std::nullopt;
    return found->second;
}

Rgb ScreenCodes::colour_of(const std::string& file) const {
    const auto found = colours_.find(file);
    if (found == colours_.end())
        throw std::runtime_error("no screen code for " + file);
    return found->second;
}

MarkedInstallation::MarkedInstallation(const fs::path& source_root, const fs::path& root,
                                       const nlohmann::ordered_json& settings)
    : root_(root) {
    fs::create_directories(root_);
    for (const char* entry : {"velorin_core", "velorin_gui", "VERSION"})
        fs::copy(source_root / entry, root_ / entry, fs::copy_options::recursive);
    test_helpers::write_file(protocol_dir() / "config.json", settings.dump(2));

    const fs::path images = protocol_dir() / "Images";
    std::vector<std::string> files;
    // Every language's slides, so that a battery in any of them can be played.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(images)) {
        const fs::path relative = fs::relative(entry.path(), images);
        if (entry.is_regular_file() && entry.path().extension() == ".svg" &&
            !relative.generic_string().starts_with("buttons/"))
            files.push_back(relative.generic_string());
    }
    // Sorted, so a file keeps its code from run to run.
    std::sort(files.begin(), files.end());
    for (const std::string& file : files) {
        codes_.add(file);
        mark(images / file, codes_.colour_of(file));
    }
}

void MarkedInstallation::use_public_key(const fs::path& public_pem) const {
    fs::copy_file(public_pem, protocol_dir() / "public.pem", fs::copy_options::overwrite_existing);
}

void MarkedInstallation::write_mail_settings(const nlohmann::ordered_json& settings) const {
    test_helpers::write_file(gui_dir() / "mail_settings.json", settings.dump(2));
}

nlohmann::ordered_json short_settings() {
    return {{"click_wait_time", 50}, {"twait2", 400},     {"tt1_min", 0.1},   {"tt1_max", 0.2},
            {"tmin", 0.1},           {"tshortmax", 0.15}, {"tlongmin", 0.15}, {"tmax", 0.2}};
}

} // namespace test_support
