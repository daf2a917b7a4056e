// velorin-slide-screenshots OUT_DIR
//
// Pictures of a few of the battery's screens for people to look at (the README shows
// them): the real engine draws each one in its full-screen window on an Xvfb server of its
// own, at 1280 x 720, and the screen is saved as a PNG, exactly as a patient sees it.
// Screens with a button or a time limit are shown with no time to wait, and the quit screen
// is ended as a closed window would end it, so nothing needs a hand.

#include "tests/support/GlDriver.h"
#include "tests/support/XvfbServer.h"
#include "velorin_core/StimoraEngine.h"
#include "velorin_core/constants.h"
#include "velorin_core/paths.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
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

struct CloseDisplay {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
struct DestroyImage {
    void operator()(XImage* image) const { XDestroyImage(image); }
};
struct DestroySurface {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};

std::vector<unsigned char> grab(Display* display) {
    std::unique_ptr<XImage, DestroyImage> image{
        XGetImage(display, DefaultRootWindow(display), 0, 0, WIDTH, HEIGHT, AllPlanes, ZPixmap)};
    if (!image)
        throw std::runtime_error("cannot read the screen");
    std::vector<unsigned char> pixels(static_cast<std::size_t>(WIDTH) * HEIGHT * 4);
    for (int y = 0; y < HEIGHT; ++y)
        for (int x = 0; x < WIDTH; ++x) {
            const unsigned long pixel = XGetPixel(image.get(), x, y);
            auto* out = &pixels[(static_cast<std::size_t>(y) * WIDTH + x) * 4];
            out[0] = pixel & 0xFF; // cairo's ARGB32 is B, G, R, A in memory
            out[1] = (pixel >> 8) & 0xFF;
            out[2] = (pixel >> 16) & 0xFF;
            out[3] = 0xFF;
        }
    return pixels;
}

// Saves the screen once two looks agree: the X server may still be drawing the last frame.
void save_screen(Display* display, const fs::path& file) {
    std::vector<unsigned char> pixels = grab(display);
    for (std::vector<unsigned char> again = grab(display); again != pixels; again = grab(display))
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
        const std::unique_ptr<Display, CloseDisplay> display{XOpenDisplay(server.display().c_str())};
        StimoraEngine engine;
        if (!display || !engine.init())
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
            save_screen(display.get(), out / file);
        }
        engine.cleanup();
    } catch (const std::exception& failure) {
        std::cerr << "velorin-slide-screenshots: " << failure.what() << "\n";
        return 1;
    }
    return 0;
}
