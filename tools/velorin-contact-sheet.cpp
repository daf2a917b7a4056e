// velorin-contact-sheet [--lang LANG] OUT.png
// velorin-contact-sheet --slide SLIDE.svg WIDTHxHEIGHT OUT.png
//
// Renders every slide and button of one language (French by default) and every stimulus
// picture of the protocol folder into one PNG grid, with the file name under each cell, so
// a person can review the artwork at a glance. Each slide is drawn twice, by the engine's own
// rasteriser and button layout, as on a 16:9 window (1920 x 1080) and on a 5:4 one
// (1280 x 1024): scaled from the top-left corner onto the background colour it is shown on,
// with its next button (or the quit screen's three buttons) in place at the window's corner,
// at their own size. The
// colour and the buttons come from the attributes velorin:background, velorin:button and
// velorin:buttons that the artwork build step writes into each slide; the buttons are
// taken from the slide's language. Files that cannot be rendered are drawn as red cells,
// named on standard error, and make the program exit with status 1. The second form draws
// one slide alone, the same way, on a window of the size given.

#include "velorin_core/atomic_file.h"
#include "velorin_core/file_io.h"
#include "velorin_core/paths.h"

#include <cairo.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "owners/cairo_owners.h"
#include "stimora/screen_layout.h"

namespace fs = std::filesystem;

namespace {

// The windows a slide is shown on.
struct Window {
    int w, h;
};
constexpr Window WIDE{1920, 1080};   // 16:9, the shape the slides are designed for
constexpr Window SQUARE{1280, 1024}; // 5:4, the farthest from it

constexpr int COLUMNS = 5;
constexpr double CELL_H = 216;
constexpr double CELL_GAP = 8;
constexpr double LABEL_H = 34;
constexpr double PADDING = 12;
// A slide's two windows side by side fill one column.
constexpr double COLUMN_W = CELL_H * WIDE.w / WIDE.h + CELL_GAP + CELL_H * SQUARE.w / SQUARE.h;

struct Rgb {
    double r, g, b;
};

// Background for cells whose file names no colour: pictures carry their own.
constexpr Rgb NEUTRAL{0.87, 0.87, 0.87};

enum class Kind { Slide, Button, Picture };

struct Cell {
    fs::path file;
    std::string label;
    Kind kind;
};

std::optional<std::string> attribute(const std::string& text, const std::string& name) {
    const std::regex pattern("velorin:" + name + "=\"([^\"]*)\"");
    std::smatch match;
    if (std::regex_search(text, match, pattern))
        return match[1].str();
    return std::nullopt;
}

Rgb parse_colour(const std::string& hex, const fs::path& file) {
    unsigned r = 0, g = 0, b = 0;
    if (hex.size() != 7 || std::sscanf(hex.c_str(), "#%2x%2x%2x", &r, &g, &b) != 3)
        throw std::runtime_error(file.string() + ": velorin:background \"" + hex + "\" is not #RRGGBB");
    return {r / 255.0, g / 255.0, b / 255.0};
}

// Paints a picture the engine drew with its top-left corner at (x, y).
void paint(cairo_t* cr, const screen_layout::Picture& picture, double x, double y) {
    const owner::Owned<cairo_surface_t> surface = owner::adopt(cairo_image_surface_create_for_data(
        picture.pixels.get(), CAIRO_FORMAT_ARGB32, picture.w, picture.h, picture.stride));
    cairo_save(cr);
    cairo_set_source_surface(cr, surface.get(), x, y);
    cairo_paint(cr);
    cairo_restore(cr);
}

screen_layout::Picture drawn(std::optional<screen_layout::Picture> picture, const fs::path& file) {
    if (!picture)
        throw std::runtime_error(file.string() + ": the engine cannot draw it (missing, unreadable, not SVG, or "
                                                 "without a width and height)");
    return std::move(*picture);
}

screen_layout::Picture button_picture(const fs::path& file, Window window, float width_cap) {
    return drawn(screen_layout::draw_button(file, window.w, width_cap), file);
}

void draw_next_button(cairo_t* cr, const fs::path& file, Window window) {
    const screen_layout::Picture button = button_picture(file, window, screen_layout::NEXT_BUTTON_WIDTH_CAP);
    const screen_layout::Box at = screen_layout::next_button(window.w, window.h, button.w, button.h);
    paint(cr, button, at.x, at.y);
}

// The quit screen: the first named button centred, the second to its left, the third to its
// right.
void draw_quit_buttons(cairo_t* cr, const fs::path& buttons_dir, const std::string& names, Window window) {
    std::istringstream list(names);
    std::vector<fs::path> files;
    for (std::string name; list >> name;)
        files.push_back(buttons_dir / (name + ".svg"));
    if (files.size() != 3)
        throw std::runtime_error("velorin:buttons must name three buttons: \"" + names + "\"");
    const auto button = [&](const fs::path& file) {
        return button_picture(file, window, screen_layout::QUIT_BUTTON_WIDTH_CAP);
    };
    const screen_layout::Picture ok = button(files[0]);
    const screen_layout::Picture cancel = button(files[1]);
    const screen_layout::Picture quit = button(files[2]);
    const auto size = [](const screen_layout::Picture& picture) {
        return screen_layout::Box{0, 0, picture.w, picture.h};
    };
    const screen_layout::QuitButtons at =
        screen_layout::quit_buttons(window.w, window.h, size(ok), size(cancel), size(quit));
    paint(cr, ok, at.ok.x, at.ok.y);
    paint(cr, cancel, at.cancel.x, at.cancel.y);
    paint(cr, quit, at.quit.x, at.quit.y);
}

// The buttons of a slide's language: slides/x.svg goes with buttons/, slides/en/x.svg
// with buttons/en/, in the same Images/ folder.
fs::path buttons_of(const fs::path& slide) {
    const fs::path folder = slide.parent_path();
    if (folder.filename() == "slides")
        return folder.parent_path() / "buttons";
    if (folder.parent_path().filename() == "slides")
        return folder.parent_path().parent_path() / "buttons" / folder.filename();
    throw std::runtime_error(slide.string() + ": a slide lies in slides/ or slides/<language>/");
}

// One cell drawn in window coordinates (the caller has scaled the context).
void draw_cell(cairo_t* cr, const Cell& cell, Window window) {
    const std::string text = file_io::read_all(cell.file, "artwork file");
    const auto background = attribute(text, "background");
    const Rgb bg = background ? parse_colour(*background, cell.file) : NEUTRAL;
    cairo_set_source_rgb(cr, bg.r, bg.g, bg.b);
    cairo_rectangle(cr, 0, 0, window.w, window.h);
    cairo_fill(cr);

    if (cell.kind == Kind::Button) {
        // Drawn as a next button, in the middle of the window.
        const screen_layout::Picture button = button_picture(cell.file, window, screen_layout::NEXT_BUTTON_WIDTH_CAP);
        paint(cr, button, (window.w - button.w) / 2.0, (window.h - button.h) / 2.0);
        return;
    }
    paint(cr, drawn(screen_layout::draw_slide(cell.file, window.w, window.h), cell.file), 0, 0);
    if (const auto button = attribute(text, "button"))
        draw_next_button(cr, buttons_of(cell.file) / (*button + ".svg"), window);
    if (const auto buttons = attribute(text, "buttons"))
        draw_quit_buttons(cr, buttons_of(cell.file), *buttons, window);
}

void draw_failure(cairo_t* cr) {
    cairo_set_source_rgb(cr, 0.85, 0.1, 0.1);
    cairo_paint(cr);
}

void draw_label(cairo_t* cr, const std::string& label, double x, double y) {
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 15);
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, label.c_str());
}

std::vector<Cell> list_cells(const fs::path& images, const std::string& lang) {
    const std::string sub = lang == "fr" ? "" : "/" + lang;
    const std::pair<std::string, Kind> folders[] = {{"slides" + sub, Kind::Slide},
                                                    {"buttons" + sub, Kind::Button},
                                                    {"Items_images_test_classes", Kind::Picture},
                                                    {"Items_images_demos", Kind::Picture}};
    std::vector<Cell> cells;
    for (const auto& [folder, kind] : folders) {
        const fs::path dir = images / folder;
        if (!fs::is_directory(dir))
            throw std::runtime_error("artwork folder missing: " + dir.string());
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.is_regular_file() && entry.path().extension() == ".svg")
                files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        for (const auto& file : files)
            cells.push_back({file, folder + "/" + file.filename().string(), kind});
    }
    return cells;
}

// Draws `cell` on `window` into the box of height CELL_H whose top-left corner is (x, y),
// framed; a failure paints the box red and is counted.
int draw_box(cairo_t* cr, const Cell& cell, Window window, double x, double y) {
    const double scale = CELL_H / window.h;
    const double width = window.w * scale;
    int failures = 0;
    cairo_save(cr);
    cairo_rectangle(cr, x, y, width, CELL_H);
    cairo_clip(cr);
    cairo_translate(cr, x, y);
    cairo_scale(cr, scale, scale);
    try {
        draw_cell(cr, cell, window);
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        draw_failure(cr);
        ++failures;
    }
    cairo_restore(cr);
    // A frame, so that a white picture still shows where its cell ends.
    cairo_set_source_rgb(cr, 0.6, 0.6, 0.6);
    cairo_set_line_width(cr, 1);
    cairo_rectangle(cr, x - 0.5, y - 0.5, width + 1, CELL_H + 1);
    cairo_stroke(cr);
    return failures;
}

void write_png(cairo_surface_t* surface, const fs::path& out) {
    cairo_surface_flush(surface);
    std::string png;
    const auto append = [](void* closure, const unsigned char* data, unsigned int length) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
    };
    if (cairo_surface_write_to_png_stream(surface, append, &png) != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error("cannot encode " + out.string() + " as PNG");
    atomic_file::write(out, png);
}

int run_sheet(const fs::path& out, const std::string& lang) {
    const fs::path images = paths::protocol_dir() / "Images";
    const std::vector<Cell> cells = list_cells(images, lang);
    const int rows = (static_cast<int>(cells.size()) + COLUMNS - 1) / COLUMNS;
    const int width = static_cast<int>(COLUMNS * (COLUMN_W + PADDING) + PADDING);
    const int height = static_cast<int>(rows * (CELL_H + LABEL_H + PADDING) + PADDING);

    const owner::Owned<cairo_surface_t> surface =
        owner::adopt(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
    const owner::Owned<cairo_t> cr = owner::adopt(cairo_create(surface.get()));
    cairo_set_source_rgb(cr.get(), 1, 1, 1);
    cairo_paint(cr.get());

    int failures = 0;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const double x = PADDING + static_cast<double>(i % COLUMNS) * (COLUMN_W + PADDING);
        const double y = PADDING + static_cast<double>(i / COLUMNS) * (CELL_H + LABEL_H + PADDING);
        failures += draw_box(cr.get(), cells[i], WIDE, x, y);
        if (cells[i].kind == Kind::Slide)
            failures += draw_box(cr.get(), cells[i], SQUARE, x + CELL_H * WIDE.w / WIDE.h + CELL_GAP, y);
        draw_label(cr.get(), cells[i].label, x, y + CELL_H + 22);
    }
    write_png(surface.get(), out);
    std::cout << out.string() << ": " << cells.size() << " files, " << failures << " failed\n";
    return failures == 0 ? 0 : 1;
}

// One slide as the engine shows it on a window of `size` ("1280x720").
int run_slide(const fs::path& slide, const std::string& size, const fs::path& out) {
    int w = 0;
    int h = 0;
    char end = 0;
    if (std::sscanf(size.c_str(), "%dx%d%c", &w, &h, &end) != 2 || w <= 0 || h <= 0)
        throw std::runtime_error("window size \"" + size + "\" is not WIDTHxHEIGHT");
    const owner::Owned<cairo_surface_t> surface = owner::adopt(cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h));
    const owner::Owned<cairo_t> cr = owner::adopt(cairo_create(surface.get()));
    draw_cell(cr.get(), {fs::absolute(slide), slide.filename().string(), Kind::Slide}, {w, h});
    write_png(surface.get(), out);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 1)
            return run_sheet(args[0], "fr");
        if (args.size() == 3 && args[0] == "--lang")
            return run_sheet(args[2], args[1]);
        if (args.size() == 4 && args[0] == "--slide")
            return run_slide(args[1], args[2], args[3]);
        std::cerr << "usage: velorin-contact-sheet [--lang LANG] OUT.png\n"
                     "       velorin-contact-sheet --slide SLIDE.svg WIDTHxHEIGHT OUT.png\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "velorin-contact-sheet: " << e.what() << '\n';
        return 2;
    }
}
