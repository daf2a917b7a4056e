// velorin-contact-sheet OUT.png
//
// Renders every slide, button and stimulus picture of the protocol folder into one PNG
// grid, with the file name under each cell, so a person can review the artwork at a
// glance. Each slide is drawn as the engine draws it on a 1920 x 1080 window: scaled
// from the top-left corner onto the background colour it is shown on, with its next
// button (or the quit screen's three buttons) in place. The colour and the buttons come
// from the attributes velorin:background, velorin:button and velorin:buttons that the
// artwork build step writes into each slide. Files that cannot be rendered are drawn as
// red cells, named on standard error, and make the program exit with status 1.

#include "velorin_core/atomic_file.h"
#include "velorin_core/file_io.h"
#include "velorin_core/paths.h"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The window the slides are designed for, and the engine's button layout on it.
constexpr double WINDOW_W = 1920;
constexpr double WINDOW_H = 1080;
constexpr double NEXT_BUTTON_GAP = 50;
constexpr double QUIT_BUTTON_BOTTOM_GAP = 100;
constexpr double QUIT_BUTTON_SPACING = 50;
constexpr double QUIT_BUTTON_WIDTH_CAP = WINDOW_W / 4;

constexpr int COLUMNS = 8;
constexpr double CELL_W = 384;
constexpr double CELL_H = CELL_W * WINDOW_H / WINDOW_W;
constexpr double LABEL_H = 34;
constexpr double PADDING = 12;
constexpr double SCALE = CELL_W / WINDOW_W;

struct HandleDeleter {
    void operator()(RsvgHandle* handle) const { g_object_unref(handle); }
};
using Handle = std::unique_ptr<RsvgHandle, HandleDeleter>;
using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
using Context = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;

struct Rgb {
    double r, g, b;
};

// Background for cells whose file names no colour: pictures carry their own.
constexpr Rgb NEUTRAL{0.87, 0.87, 0.87};

struct Cell {
    fs::path file;
    std::string label;
    bool button;
};

struct Svg {
    Handle handle;
    double width;
    double height;
};

Svg open_svg(const fs::path& file) {
    GError* error = nullptr;
    Handle handle(rsvg_handle_new_from_file(file.c_str(), &error));
    if (!handle) {
        std::string message = error ? error->message : "unknown error";
        g_clear_error(&error);
        throw std::runtime_error(file.string() + ": " + message);
    }
    gdouble width = 0;
    gdouble height = 0;
    if (!rsvg_handle_get_intrinsic_size_in_pixels(handle.get(), &width, &height) || width <= 0 || height <= 0)
        throw std::runtime_error(file.string() + ": no size in pixels (width and height must be set)");
    return {std::move(handle), width, height};
}

// Draws the document with its top-left corner at (x, y), at `scale` times its size.
void draw_svg(cairo_t* cr, const Svg& svg, double x, double y, double scale, const fs::path& file) {
    const RsvgRectangle viewport{x, y, svg.width * scale, svg.height * scale};
    GError* error = nullptr;
    if (!rsvg_handle_render_document(svg.handle.get(), cr, &viewport, &error)) {
        std::string message = error ? error->message : "unknown error";
        g_clear_error(&error);
        throw std::runtime_error(file.string() + ": " + message);
    }
}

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

// A button as the engine loads it: natural size, never enlarged, width capped.
struct Button {
    Svg svg;
    double scale;
    double width;
    double height;
};

Button load_button(const fs::path& file, double cap) {
    Svg svg = open_svg(file);
    const double scale = std::min(1.0, cap / svg.width);
    const double width = svg.width * scale;
    const double height = svg.height * scale;
    return {std::move(svg), scale, width, height};
}

void draw_button(cairo_t* cr, const Button& button, double x, double y, const fs::path& file) {
    draw_svg(cr, button.svg, x, y, button.scale, file);
}

// The next button: bottom-right corner, 50 px from both edges.
void draw_next_button(cairo_t* cr, const fs::path& file) {
    const Button button = load_button(file, WINDOW_W);
    draw_button(cr, button, WINDOW_W - button.width - NEXT_BUTTON_GAP, WINDOW_H - button.height - NEXT_BUTTON_GAP,
                file);
}

// The quit screen: the first named button centred, the second to its left, the third
// to its right, all 100 px above the bottom edge.
void draw_quit_buttons(cairo_t* cr, const fs::path& buttons_dir, const std::string& names) {
    std::istringstream list(names);
    std::vector<fs::path> files;
    for (std::string name; list >> name;)
        files.push_back(buttons_dir / (name + ".svg"));
    if (files.size() != 3)
        throw std::runtime_error("velorin:buttons must name three buttons: \"" + names + "\"");
    const Button centre = load_button(files[0], QUIT_BUTTON_WIDTH_CAP);
    const Button left = load_button(files[1], QUIT_BUTTON_WIDTH_CAP);
    const Button right = load_button(files[2], QUIT_BUTTON_WIDTH_CAP);
    const double centre_x = WINDOW_W / 2 - centre.width / 2;
    const auto top = [](const Button& b) { return WINDOW_H - QUIT_BUTTON_BOTTOM_GAP - b.height; };
    draw_button(cr, centre, centre_x, top(centre), files[0]);
    draw_button(cr, left, centre_x - left.width - QUIT_BUTTON_SPACING, top(left), files[1]);
    draw_button(cr, right, centre_x + centre.width + QUIT_BUTTON_SPACING, top(right), files[2]);
}

// One cell drawn in window coordinates (the caller has scaled the context).
void draw_cell(cairo_t* cr, const Cell& cell, const fs::path& buttons_dir) {
    const std::string text = file_io::read_all(cell.file, "artwork file");
    const auto background = attribute(text, "background");
    const Rgb bg = background ? parse_colour(*background, cell.file) : NEUTRAL;
    cairo_set_source_rgb(cr, bg.r, bg.g, bg.b);
    cairo_rectangle(cr, 0, 0, WINDOW_W, WINDOW_H);
    cairo_fill(cr);

    const Svg svg = open_svg(cell.file);
    if (cell.button) {
        // Shown at its natural size, in the middle of the window.
        draw_svg(cr, svg, (WINDOW_W - svg.width) / 2, (WINDOW_H - svg.height) / 2, 1.0, cell.file);
        return;
    }
    // Like the engine: fitted to the window from its top-left corner, never centred.
    draw_svg(cr, svg, 0, 0, std::min(WINDOW_W / svg.width, WINDOW_H / svg.height), cell.file);
    if (const auto button = attribute(text, "button"))
        draw_next_button(cr, buttons_dir / (*button + ".svg"));
    if (const auto buttons = attribute(text, "buttons"))
        draw_quit_buttons(cr, buttons_dir, *buttons);
}

void draw_failure(cairo_t* cr) {
    cairo_set_source_rgb(cr, 0.85, 0.1, 0.1);
    cairo_rectangle(cr, 0, 0, WINDOW_W, WINDOW_H);
    cairo_fill(cr);
}

void draw_label(cairo_t* cr, const std::string& label, double x, double y) {
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 15);
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, label.c_str());
}

std::vector<Cell> list_cells(const fs::path& images) {
    std::vector<Cell> cells;
    for (const char* folder : {"slides", "buttons", "Items_images_test_classes", "Items_images_demos"}) {
        const fs::path dir = images / folder;
        if (!fs::is_directory(dir))
            throw std::runtime_error("artwork folder missing: " + dir.string());
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.path().extension() == ".svg")
                files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        for (const auto& file : files)
            cells.push_back(
                {file, std::string(folder) + "/" + file.filename().string(), std::string(folder) == "buttons"});
    }
    return cells;
}

int run(const fs::path& out) {
    const fs::path images = paths::protocol_dir() / "Images";
    const std::vector<Cell> cells = list_cells(images);
    const int rows = (static_cast<int>(cells.size()) + COLUMNS - 1) / COLUMNS;
    const int width = static_cast<int>(COLUMNS * (CELL_W + PADDING) + PADDING);
    const int height = static_cast<int>(rows * (CELL_H + LABEL_H + PADDING) + PADDING);

    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height), &cairo_surface_destroy);
    Context cr(cairo_create(surface.get()), &cairo_destroy);
    cairo_set_source_rgb(cr.get(), 1, 1, 1);
    cairo_paint(cr.get());

    int failures = 0;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const double x = PADDING + static_cast<double>(i % COLUMNS) * (CELL_W + PADDING);
        const double y = PADDING + static_cast<double>(i / COLUMNS) * (CELL_H + LABEL_H + PADDING);
        cairo_save(cr.get());
        cairo_rectangle(cr.get(), x, y, CELL_W, CELL_H);
        cairo_clip(cr.get());
        cairo_translate(cr.get(), x, y);
        cairo_scale(cr.get(), SCALE, SCALE);
        try {
            draw_cell(cr.get(), cells[i], images / "buttons");
        } catch (const std::exception& e) {
            std::cerr << e.what() << '\n';
            draw_failure(cr.get());
            ++failures;
        }
        cairo_restore(cr.get());
        // A frame, so that a white picture still shows where its cell ends.
        cairo_set_source_rgb(cr.get(), 0.6, 0.6, 0.6);
        cairo_set_line_width(cr.get(), 1);
        cairo_rectangle(cr.get(), x - 0.5, y - 0.5, CELL_W + 1, CELL_H + 1);
        cairo_stroke(cr.get());
        draw_label(cr.get(), cells[i].label, x, y + CELL_H + 22);
    }

    cairo_surface_flush(surface.get());
    std::string png;
    const auto append = [](void* closure, const unsigned char* data, unsigned int length) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
    };
    if (cairo_surface_write_to_png_stream(surface.get(), append, &png) != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error("cannot encode the contact sheet as PNG");
    atomic_file::write(out, png);
    std::cout << out.string() << ": " << cells.size() << " files, " << failures << " failed\n";
    return failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: velorin-contact-sheet OUT.png\n";
        return 2;
    }
    try {
        return run(argv[1]);
    } catch (const std::exception& e) {
        std::cerr << "velorin-contact-sheet: " << e.what() << '\n';
        return 2;
    }
}
