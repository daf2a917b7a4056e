// velorin-slide-screenshots OUT_DIR
//
// Pictures of a few of the battery's screens for people to look at (the README shows
// them): the real engine draws each one in its full-screen window on an Xvfb server of its
// own, at 1280 x 720, and the screen is saved as a PNG, exactly as a patient sees it.
// Screens with a button or a time limit are shown with no time to wait, and the quit screen
// is ended as a closed window would end it, so nothing needs a hand.

#include "tests/support/GlDriver.h"
#include "tests/support/XInput.h"
#include "tests/support/XvfbServer.h"
#include "velorin_core/constants.h"
#include "velorin_core/paths.h"
#include "velorin_stimora/StimoraEngine.h"

#include <cairo.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using namespace constants;

namespace {

constexpr int WIDTH = 1280;
constexpr int HEIGHT = 720;

struct DestroySurface {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};

std::vector<unsigned char> grab(test_support::XInput& screen) {
    std::vector<unsigned char> pixels;
    pixels.reserve(static_cast<std::size_t>(WIDTH) * HEIGHT * 4);
    for (const test_support::Rgb& colour : screen.screenArea(0, 0, WIDTH, HEIGHT))
        pixels.insert(pixels.end(), {colour.b, colour.g, colour.r, 0xFF}); // cairo's ARGB32 in memory
    return pixels;
}

// Saves the screen once two looks agree: the X server may still be drawing the last frame.
void save_screen(test_support::XInput& screen, const fs::path& file) {
    std::vector<unsigned char> pixels = grab(screen);
    for (std::vector<unsigned char> again = grab(screen); again != pixels; again = grab(screen))
        pixels = std::move(again);
    std::unique_ptr<cairo_surface_t, DestroySurface> surface{
        cairo_image_surface_create_for_data(pixels.data(), CAIRO_FORMAT_ARGB32, WIDTH, HEIGHT, WIDTH * 4)};
    if (cairo_surface_write_to_png(surface.get(), file.c_str()) != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error("cannot write " + file.string());
    std::cout << file.string() << "\n";
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: velorin-slide-screenshots OUT_DIR\n";
        return 2;
    }
    try {
        const fs::path out = fs::absolute(argv[1]);
        fs::create_directories(out);
        const test_support::XvfbServer server(WIDTH, HEIGHT);
        setenv("DISPLAY", server.display().c_str(), 1);
        constants::load(paths::protocol_dir());
        test_support::XInput screen(server.display());
        StimoraEngine engine;
        if (!engine.init())
            throw std::runtime_error("the engine's window could not be opened");
        // The engine's SDL_Quit would unload the GL driver, and the leak checker would then
        // report what its globals hold.
        test_support::pinGlDrivers();

        const std::vector<std::pair<std::string, std::function<void()>>> screens{
            {"slide-instructions.png",
             [&] { constants::displayUntilButtonClicked(engine, slide("DiapoTest9"), WHITE_BUTTON_NEXT(), 0); }},
            {"slide-consigne.png",
             [&] { constants::displayUntilButtonClicked(engine, slide("aconsigne"), BLUE_BUTTON_NEXT(), 0); }},
            {"slide-click.png", [&] { constants::displayImageFor(engine, CLICK_BLEU_FILE(), 0); }},
            {"slide-picture.png",
             [&] { constants::displayImageFor(engine, IMG_DIR() + "Items_images_test_classes/VG_renard.svg", 0); }},
            {"slide-too-early.png",
             [&] {
                 constants::displayUntilButtonClicked(engine, slide("oopsrelachetroptot"), GOLDEN_BUTTON_NEXT(), 0);
             }},
            {"slide-quit.png",
             [&] {
                 StimoraEngine::interrupt(); // ends the quit screen once it is drawn, as a closed window
                 engine.displayQuitConfirmation(EXIT_CONFIRMATION(), BUTTON_ACCUEIL(), BUTTON_REPRENDRE(),
                                                BUTTON_EXIT());
             }},
        };
        for (const auto& [file, show] : screens) {
            show();
            save_screen(screen, out / file);
        }
        engine.cleanup();
    } catch (const std::exception& failure) {
        std::cerr << "velorin-slide-screenshots: " << failure.what() << "\n";
        return 1;
    }
    return 0;
}
