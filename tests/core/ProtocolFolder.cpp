/*
 * Builds a throwaway protocol on disk and loads it into the program's shared constants and
 * catalogues. The constructor writes the settings and both picture folders first, because the
 * loaders that follow read from them. Tests can later replace the settings alone through
 * use_settings, which leaves the pictures and catalogues as loaded.
 */
#include "tests/core/ProtocolFolder.h"

#include "velorin_core/Categories.h"
#include "velorin_core/Prealable.h"
#include "velorin_core/constants.h"

#include <stdexcept>

namespace fs = std::filesystem;

nlohmann::ordered_json fixed_settings() {
    return {{"click_wait_time", 500}, {"twait2", 3000},      {"tt1_min", 0.7506},  {"tt1_max", 0.7506},
            {"tmin", 0.7506},         {"tshortmax", 0.7506}, {"tlongmin", 0.7506}, {"tmax", 0.7506}};
}

nlohmann::ordered_json split_settings() {
    return {{"click_wait_time", 500}, {"twait2", 3000},  {"tt1_min", 1.0}, {"tt1_max", 2.0}, {"tmin", 1.0},
            {"tshortmax", 2.0},       {"tlongmin", 5.0}, {"tmax", 6.0}};
}

namespace {

// Writes one file per kind for each index, so 12 names per type give 48 pictures, from
// VB_test0.svg to OG_test11.svg. A count of zero still creates the folder, left empty.
void write_pictures(const fs::path& folder, const std::string& prefix, int names_per_type) {
    fs::create_directories(folder);
    for (int i = 0; i < names_per_type; ++i)
        for (const char* kind : {"VB", "VG", "OB", "OG"})
            test_helpers::write_file(folder / (std::string(kind) + "_" + prefix + std::to_string(i) + ".svg"),
                                     "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
}

} // namespace

ProtocolFolder::ProtocolFolder(const nlohmann::ordered_json& settings, int test_names_per_type,
                               int demo_names_per_type) {
    test_helpers::write_file(dir / "config.json", settings.dump());
    write_pictures(dir / "Images" / "Items_images_test_classes", "test", test_names_per_type);
    write_pictures(dir / "Images" / "Items_images_demos", "demo", demo_names_per_type);
    constants::load(dir.path());
    Categories::load_catalogues();
    Prealable::load();
}

void use_settings(const fs::path& folder, const nlohmann::ordered_json& settings) {
    const fs::path file = folder / "settings.json";
    test_helpers::write_file(file, settings.dump());
    constants::load_settings(file);
}

// Only std::runtime_error and its subclasses are turned into text; another exception type passes
// through to the calling test.
std::string failure_of(const std::function<void()>& use) {
    try {
        use();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no failure";
}
