// The artwork the protocol asks for: every slide, button and picture exists, in every
// language, and renders with librsvg; slides keep the engine's button places clear on the
// usual window sizes; both picture catalogues obey the naming rule and hold enough pictures.

#include "owners/glib_owners.h"
#include "velorin_core/paths.h"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct HandleDeleter {
    void operator()(RsvgHandle* handle) const { g_object_unref(handle); }
};
using Handle = std::unique_ptr<RsvgHandle, HandleDeleter>;
using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
using Context = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;

fs::path images() { return paths::protocol_dir() / "Images"; }

// The folders of each language's slides and buttons under Images/, relative to "slides/"
// and "buttons/": "" for French, the reference set, then one folder per other language.
std::vector<std::string> languages() {
    std::vector<std::string> found = {""};
    for (const auto& entry : fs::directory_iterator(images() / "slides"))
        if (entry.is_directory())
            found.push_back(entry.path().filename().string() + "/");
    return found;
}

// Which next button the protocol shows with a slide; none for the timed slides of a
// three-slide instruction and for the trial's own slides.
enum class Button { White, Blue, Golden, None };

struct SlideUse {
    std::string file; // relative to Images/slides/
    std::vector<Button> buttons;
};

std::vector<SlideUse> protocol_slides() {
    using enum Button;
    std::vector<SlideUse> slides = {
        // pre-test
        {"DiapoTest9", {White}},
        {"DiapoTest10", {White}},
        {"DiapoTest11", {Blue}},
        {"cliquezacesignal1", {None}},
        {"cliquezacesignal2", {None}},
        {"cliquezacesignal3", {White}},
        {"ecranresteblanc", {White}},
        {"DiapoTest16", {None}},
        {"DiapoTest17", {None}},
        {"DiapoTest18", {White}},
        {"aconsigne", {Blue, White}},
        {"DiapoTest20", {Blue}},
        {"DiapoTest22", {White}},
        {"oopsrelacherplusvite", {White}},
        {"oopsrelachetroptot", {Golden}},
        // test A
        {"DiapoTest26", {White}},
        {"faireunessai", {Blue}},
        {"revoirconsigne", {Golden}},
        {"DiapoTest30", {White}},
        {"DiapoTest35", {White}},
        {"DiapoTest38", {White}},
        // tests B and C, shared
        {"relachezsignal1", {None}},
        {"relachezsignal2", {None}},
        {"relachezsignal3", {White}},
        {"DiapoTest39", {White}},
        {"DiapoTest39bis", {White}},
        {"DiapoTest61", {White}},
        {"DiapoTest62", {White}},
        {"DiapoTest66", {White}},
        {"DiapoTest67", {White}},
        {"DiapoTest67bis", {White}},
        {"DiapoTest91", {White}},
        {"DiapoTest92", {White}},
        {"DiapoTest98", {White}},
    };
    for (const std::string x : {"B", "G"}) {
        const std::string lower_x(1, static_cast<char>(std::tolower(x[0])));
        for (const auto& [name, button] :
             std::vector<std::pair<std::string, Button>>{{"DiapoTest40_" + x, Blue},
                                                         {"DiapoTest45_" + x, None},
                                                         {"DiapoTest46_" + x, None},
                                                         {"DiapoTest47_" + x, White},
                                                         {"DiapoTest48_" + x, White},
                                                         {"DiapoTest57_" + x, Golden},
                                                         {"DiapoTest58_" + x, Golden},
                                                         {"b" + lower_x + "consigne", Blue}})
            slides.push_back({name, {button}});
        for (const std::string y : {"V", "O"}) {
            const std::string xy = x + y;
            const std::string lower_xy = lower_x + static_cast<char>(std::tolower(y[0]));
            for (const auto& [name, button] :
                 std::vector<std::pair<std::string, Button>>{{"DiapoTest68_" + xy, Blue},
                                                             {"DiapoTest73_" + xy, None},
                                                             {"DiapoTest74_" + xy, None},
                                                             {"DiapoTest75_" + xy, White},
                                                             {"DiapoTest76_" + xy, White},
                                                             {"DiapoTest87_" + xy, Golden},
                                                             {"DiapoTest88_" + xy, Golden},
                                                             {"c" + lower_xy + "consigne", Blue}})
                slides.push_back({name, {button}});
        }
    }
    for (auto& slide : slides)
        slide.file += ".svg";
    return slides;
}

const std::map<Button, std::string> BUTTON_FILE = {
    {Button::White, "next-blanc.svg"},
    {Button::Blue, "next-bleu.svg"},
    {Button::Golden, "next-dore.svg"},
};

const std::vector<std::string> FIXED_SLIDES = {"clic.svg", "stop.svg", "quit_confirmation.svg"};
const std::vector<std::string> BUTTONS = {"next-blanc.svg", "next-bleu.svg", "next-dore.svg",
                                          "accueil.svg",    "reprendre.svg", "quitter.svg"};

struct Svg {
    Handle handle;
    double width = 0;
    double height = 0;
};

// Opens a file as the engine does; fails the test with librsvg's message otherwise.
Svg open_svg(const fs::path& file) {
    GError* error = nullptr;
    Handle handle(rsvg_handle_new_from_file(file.c_str(), &error));
    if (!handle) {
        const owner::Owned<GError> failure = owner::adopt(error);
        ADD_FAILURE() << file << ": " << (failure ? failure->message : "cannot be opened");
        return {};
    }
    Svg svg{std::move(handle)};
    if (!rsvg_handle_get_intrinsic_size_in_pixels(svg.handle.get(), &svg.width, &svg.height))
        ADD_FAILURE() << file << ": has no width and height in pixels";
    return svg;
}

// A rendered ARGB32 image, or the part of one whose top-left corner is (left, top).
struct Raster {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
    int left = 0;
    int top = 0;

    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

struct Rect {
    int x, y, w, h;
};

// Renders like the engine on a window of w x h: scaled uniformly from the top-left
// corner to fit, onto a transparent buffer; only `part` of the window when given.
Raster render(const fs::path& file, int w, int h, std::optional<Rect> part = std::nullopt) {
    const Svg svg = open_svg(file);
    const Rect area = part.value_or(Rect{0, 0, w, h});
    Raster raster{area.w, area.h, {}, area.x, area.y};
    if (!svg.handle)
        return raster;
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, area.w, area.h), &cairo_surface_destroy);
    Context cr(cairo_create(surface.get()), &cairo_destroy);
    cairo_translate(cr.get(), -area.x, -area.y);
    const double scale = std::min(w / svg.width, h / svg.height);
    const RsvgRectangle viewport{0, 0, svg.width * scale, svg.height * scale};
    GError* error = nullptr;
    if (!rsvg_handle_render_document(svg.handle.get(), cr.get(), &viewport, &error)) {
        const owner::Owned<GError> failure = owner::adopt(error);
        ADD_FAILURE() << file << ": " << (failure ? failure->message : "cannot be rendered");
    }
    EXPECT_EQ(cairo_status(cr.get()), CAIRO_STATUS_SUCCESS) << file;
    cairo_surface_flush(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    raster.pixels.resize(static_cast<std::size_t>(area.w) * area.h);
    for (int y = 0; y < area.h; ++y)
        std::copy_n(reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride), area.w,
                    raster.pixels.begin() + static_cast<std::ptrdiff_t>(y) * area.w);
    return raster;
}

std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool drew_something(const Raster& raster) {
    return std::any_of(raster.pixels.begin(), raster.pixels.end(), [](std::uint32_t p) { return (p >> 24) != 0; });
}

// Every pixel of a rendered part is the same: nothing of the slide is drawn where the
// engine puts a button (transparent, or the slide's own flat background).
void expect_uniform(const Raster& part, const std::string& what) {
    const std::uint32_t first = part.at(0, 0);
    for (int y = 0; y < part.height; ++y)
        for (int x = 0; x < part.width; ++x)
            if (part.at(x, y) != first) {
                ADD_FAILURE() << what << ": drawing at (" << part.left + x << ", " << part.top + y
                              << ") under a button";
                return;
            }
}

// The drawn size of a button on a window `window_w` wide, capped at `cap` of it.
std::pair<int, int> button_size(const fs::path& file, int window_w, double cap) {
    const Svg svg = open_svg(file);
    if (!svg.handle)
        return {0, 0};
    const double s = std::min(1.0, static_cast<double>(static_cast<int>(window_w * cap)) / svg.width);
    return {static_cast<int>(svg.width * s), static_cast<int>(svg.height * s)};
}

// Window sizes a clinic's screen may have, of every shape: 16:9 (the design target, and
// smaller ones on which the buttons take a larger share of the slide), 16:10, 4:3 and 5:4.
// The buttons keep their size and their distance to the window's corner, so on the
// taller shapes they sit below the drawn slide.
const std::vector<std::pair<int, int>> WINDOWS = {{1920, 1080}, {1366, 768}, {1280, 720},  {3840, 2160}, {1920, 1200},
                                                  {1280, 800},  {1024, 768}, {1600, 1200}, {1280, 1024}};

TEST(Artwork, EveryLanguageHoldsEveryFileTheProtocolAsksForAndEachRendersSomething) {
    ASSERT_GE(languages().size(), 2u) << "no language besides French";
    for (const std::string& lang : languages()) {
        std::vector<std::string> files;
        for (const auto& slide : protocol_slides())
            files.push_back("slides/" + lang + slide.file);
        for (const auto& slide : FIXED_SLIDES)
            files.push_back("slides/" + lang + slide);
        for (const auto& button : BUTTONS)
            files.push_back("buttons/" + lang + button);
        for (const auto& file : files) {
            SCOPED_TRACE(file);
            const fs::path path = images() / file;
            ASSERT_TRUE(fs::is_regular_file(path)) << path << " is missing";
            const Svg svg = open_svg(path);
            EXPECT_GT(svg.width, 0);
            EXPECT_GT(svg.height, 0);
            EXPECT_TRUE(drew_something(render(path, 192, 108))) << "renders as an empty image";
        }
    }
}

TEST(Artwork, SlideAndButtonFoldersHoldOnlyWhatTheProtocolAsksFor) {
    std::set<std::string> slides(FIXED_SLIDES.begin(), FIXED_SLIDES.end());
    for (const auto& slide : protocol_slides())
        slides.insert(slide.file);
    std::set<std::string> buttons(BUTTONS.begin(), BUTTONS.end());
    for (const std::string& lang : languages())
        for (const auto& [folder, expected] : {std::pair{"slides/", &slides}, std::pair{"buttons/", &buttons}}) {
            SCOPED_TRACE(std::string(folder) + lang);
            std::set<std::string> found;
            for (const auto& entry : fs::directory_iterator(images() / (std::string(folder) + lang)))
                if (entry.is_regular_file())
                    found.insert(entry.path().filename().string());
            EXPECT_EQ(found, *expected);
        }
}

TEST(Artwork, SlidesAreSixteenByNineAndNameOnlyInstalledFontsWithAFallback) {
    const std::regex family("font-family=\"([^\"]*)\"");
    const std::regex external_reference("href=\"(?!#|data:)");
    for (const auto& entry : fs::recursive_directory_iterator(images() / "slides")) {
        if (!entry.is_regular_file())
            continue;
        SCOPED_TRACE(entry.path().string());
        const Svg svg = open_svg(entry.path());
        EXPECT_NEAR(svg.width / svg.height, 16.0 / 9.0, 0.01);
        const std::string text = read_text(entry.path());
        for (auto it = std::sregex_iterator(text.begin(), text.end(), family); it != std::sregex_iterator(); ++it)
            EXPECT_EQ((*it)[1].str(), "Poppins, DejaVu Sans, sans-serif");
        EXPECT_FALSE(std::regex_search(text, external_reference)) << "refers to another file";
    }
}

TEST(Artwork, NextButtonCornerStaysClearOnEveryWindowSize) {
    for (const std::string& lang : languages())
        for (const auto& slide : protocol_slides())
            for (const Button button : slide.buttons) {
                if (button == Button::None)
                    continue;
                const fs::path button_file = images() / ("buttons/" + lang + BUTTON_FILE.at(button));
                for (const auto& [w, h] : WINDOWS) {
                    const std::string what = lang + slide.file + " with " + BUTTON_FILE.at(button) + " on " +
                                             std::to_string(w) + "x" + std::to_string(h);
                    const auto [bw, bh] = button_size(button_file, w, 1.0);
                    expect_uniform(render(images() / ("slides/" + lang + slide.file), w, h,
                                          Rect{w - bw - 50, h - bh - 50, bw, bh}),
                                   what);
                }
            }
}

TEST(Artwork, QuitScreenTextStaysAboveItsButtons) {
    for (const std::string& lang : languages())
        for (const auto& [w, h] : WINDOWS) {
            SCOPED_TRACE(lang + " " + std::to_string(w) + "x" + std::to_string(h));
            int widest = 0;
            int tallest = 0;
            for (const char* name : {"accueil", "reprendre", "quitter"}) {
                const auto [bw, bh] = button_size(images() / ("buttons/" + lang + name + ".svg"), w, 0.25);
                widest = std::max(widest, bw);
                tallest = std::max(tallest, bh);
            }
            // The band the three buttons share, side by side with 50 px between them.
            const int band_w = std::min(w, 3 * widest + 2 * 50);
            expect_uniform(render(images() / ("slides/" + lang + "quit_confirmation.svg"), w, h,
                                  Rect{(w - band_w) / 2, h - 100 - tallest, band_w, tallest}),
                           "quit_confirmation");
        }
}

TEST(Artwork, SlidesShownOnAnyBackgroundCoverTheWholeWindowOfAnyShape) {
    // The quit screen keeps whatever background the interrupted step had, and the
    // instruction slide comes with two different next buttons: both bring their own, down
    // to the window's bottom edge on a screen taller than the slide, where the buttons are.
    for (const std::string& lang : languages())
        for (const std::string file : {"quit_confirmation.svg", "aconsigne.svg"})
            for (const auto& [w, h] :
                 {std::pair{192, 108}, std::pair{192, 120}, std::pair{160, 120}, std::pair{160, 128}}) {
                const Raster raster = render(images() / ("slides/" + lang + file), w, h);
                EXPECT_TRUE(std::all_of(raster.pixels.begin(), raster.pixels.end(),
                                        [](std::uint32_t p) { return (p >> 24) == 0xFF; }))
                    << lang << file << " lets the window background show through on " << w << "x" << h;
            }
}

// ---------------------------------------------------------------- pictures

struct Catalogue {
    std::map<std::string, std::set<std::string>> living; // name -> colour letters
    std::map<std::string, std::set<std::string>> objects;
};

Catalogue read_catalogue(const std::string& folder) {
    // Plain ASCII names so that every file system and archive keeps them as they are.
    const std::regex rule("([VO])([BG])_([a-z0-9-]+)\\.svg");
    Catalogue catalogue;
    for (const auto& entry : fs::directory_iterator(images() / folder)) {
        const std::string file = entry.path().filename().string();
        std::smatch m;
        if (!std::regex_match(file, m, rule)) {
            ADD_FAILURE() << folder << file << " does not follow the picture naming rule";
            continue;
        }
        (m[1] == "V" ? catalogue.living : catalogue.objects)[m[3]].insert(m[2]);
    }
    return catalogue;
}

TEST(Pictures, CataloguesAreLargeEnoughCompleteAndDisjoint) {
    const struct {
        std::string folder;
        std::size_t minimum;
    } cases[] = {{"Items_images_test_classes/", 16}, {"Items_images_demos/", 4}};
    std::map<std::string, std::string> owner; // "V:name" -> folder
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const Catalogue catalogue = read_catalogue(c.folder);
        EXPECT_GE(catalogue.living.size(), c.minimum);
        EXPECT_GE(catalogue.objects.size(), c.minimum);
        for (const auto& [type, names] : {std::pair{"V", &catalogue.living}, std::pair{"O", &catalogue.objects}})
            for (const auto& [name, colours] : *names) {
                EXPECT_EQ(colours, (std::set<std::string>{"B", "G"})) << type << " " << name << " lacks a colour";
                const auto [it, fresh] = owner.emplace(std::string(type) + ":" + name, c.folder);
                EXPECT_TRUE(fresh) << name << " is in both " << it->second << " and " << c.folder;
            }
    }
}

TEST(Pictures, FillTheWindowWithTheirOwnBackgroundColour) {
    // The colour is the cue of tests B and C: it must reach every edge of the window,
    // and the grey must stand apart from the white.
    constexpr std::uint32_t WHITE = 0xFFFFFFFF;
    for (const char* folder : {"Items_images_test_classes", "Items_images_demos"})
        for (const auto& entry : fs::directory_iterator(images() / folder)) {
            const std::string file = entry.path().filename().string();
            SCOPED_TRACE(file);
            const Raster raster = render(entry.path(), 160, 90);
            const std::uint32_t corner = raster.at(0, 0);
            for (const auto& [x, y] : {std::pair{159, 0}, std::pair{0, 89}, std::pair{159, 89}})
                EXPECT_EQ(raster.at(x, y), corner) << "background does not fill the window";
            EXPECT_EQ(corner >> 24, 0xFFu) << "background is not opaque";
            if (file[1] == 'B') {
                EXPECT_EQ(corner, WHITE);
            } else {
                const int grey = static_cast<int>(corner & 0xFF);
                EXPECT_EQ(corner, 0xFF000000u | grey << 16 | grey << 8 | grey) << "not a neutral grey";
                EXPECT_LE(grey, 0xA0) << "too close to the white";
            }
            const auto drawn = std::count_if(raster.pixels.begin(), raster.pixels.end(),
                                             [corner](std::uint32_t p) { return p != corner; });
            EXPECT_GT(drawn, static_cast<long>(raster.pixels.size() / 20)) << "hardly any drawing";
        }
}

TEST(Pictures, DrawingsDoNotMeltIntoTheGrey) {
    // A drawing made mostly of the background grey would leave only its outline on the
    // grey version: the patient could not tell what it is.
    const auto near_grey = [](std::uint32_t p, int grey) {
        for (int shift : {0, 8, 16})
            if (std::abs(static_cast<int>((p >> shift) & 0xFF) - grey) > 24)
                return false;
        return true;
    };
    for (const char* folder : {"Items_images_test_classes", "Items_images_demos"})
        for (const auto& entry : fs::directory_iterator(images() / folder)) {
            const std::string file = entry.path().filename().string();
            if (file[1] != 'G')
                continue;
            SCOPED_TRACE(file);
            const int grey = static_cast<int>(render(entry.path(), 160, 90).at(0, 0) & 0xFF);
            std::string white_twin = file;
            white_twin[1] = 'B';
            const Raster drawing = render(entry.path().parent_path() / white_twin, 320, 180);
            long drawn = 0;
            long greyish = 0;
            for (const std::uint32_t p : drawing.pixels)
                if (p != 0xFFFFFFFF) {
                    ++drawn;
                    greyish += near_grey(p, grey);
                }
            EXPECT_LT(greyish * 10, drawn) << greyish << " of " << drawn << " drawn pixels are close to the grey";
        }
}

// ---------------------------------------------------------------- normalised pictures

// What a patient sees of one picture's drawing, measured on librsvg's rendering at the
// frame's own size (1920 x 1080, as the engine draws it on a window of that size).
struct Visible {
    double area = 0;                  // of the bounding box of its non-transparent pixels
    double off_centre = 0;            // distance of that box's centre from the frame's, in pixels
    double on_white = 0, on_grey = 0; // WCAG contrast ratios of its mean edge colour
};

// WCAG 2 relative luminance of an sRGB colour with 8-bit components.
double luminance(double r, double g, double b) {
    const auto linear = [](double c) {
        c /= 255;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

double contrast(double l1, double l2) { return (std::max(l1, l2) + 0.05) / (std::min(l1, l2) + 0.05); }

// The picture's drawing alone (the element "#drawing"), on a transparent frame.
Visible measure(const fs::path& file) {
    const Svg svg = open_svg(file);
    Visible seen;
    if (!svg.handle)
        return seen;
    const int w = static_cast<int>(svg.width);
    const int h = static_cast<int>(svg.height);
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h), &cairo_surface_destroy);
    Context cr(cairo_create(surface.get()), &cairo_destroy);
    const RsvgRectangle viewport{0, 0, svg.width, svg.height};
    GError* error = nullptr;
    if (!rsvg_handle_render_layer(svg.handle.get(), cr.get(), "#drawing", &viewport, &error)) {
        const owner::Owned<GError> failure = owner::adopt(error);
        ADD_FAILURE() << file << ": no element \"drawing\" to measure (" << (failure ? failure->message : "") << ")";
        return seen;
    }
    cairo_surface_flush(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    const auto pixel = [&](int x, int y) {
        return *reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride + 4 * x);
    };
    const auto alpha = [&](int x, int y) { return static_cast<int>(pixel(x, y) >> 24); };
    int left = w, top = h, right = -1, bottom = -1;
    double r = 0, g = 0, b = 0;
    long edge = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int a = alpha(x, y);
            if (a == 0)
                continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
            // An edge pixel: mostly opaque, beside a mostly transparent one.
            const bool inside = x > 0 && y > 0 && x < w - 1 && y < h - 1;
            if (a < 128 || (inside && alpha(x - 1, y) >= 128 && alpha(x + 1, y) >= 128 && alpha(x, y - 1) >= 128 &&
                            alpha(x, y + 1) >= 128))
                continue;
            const std::uint32_t p = pixel(x, y); // premultiplied
            r += 255.0 * ((p >> 16) & 0xFF) / a;
            g += 255.0 * ((p >> 8) & 0xFF) / a;
            b += 255.0 * (p & 0xFF) / a;
            ++edge;
        }
    if (right < 0 || edge == 0) {
        ADD_FAILURE() << file << ": draws nothing";
        return seen;
    }
    seen.area = static_cast<double>(right - left + 1) * (bottom - top + 1);
    seen.off_centre = std::hypot((left + right + 1) / 2.0 - w / 2.0, (top + bottom + 1) / 2.0 - h / 2.0);
    const double edge_luminance = luminance(r / edge, g / edge, b / edge);
    seen.on_white = contrast(edge_luminance, luminance(255, 255, 255));
    seen.on_grey = contrast(edge_luminance, luminance(128, 128, 128));
    return seen;
}

std::string figures(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::ostringstream out;
    out.precision(4);
    out << "min " << values.front() << ", median " << values[values.size() / 2] << ", max " << values.back();
    return out.str();
}

TEST(Pictures, EveryDrawingHasTheSameVisibleAreaCentredAndContrastsWithBothBackgrounds) {
    // A smaller or fainter picture is slower to answer whatever the patient's speed: the
    // measure would depend on which pictures a test drew.
    constexpr double CONTRAST_FLOOR = 3.0; // WCAG's floor for graphics
    std::map<std::string, Visible> seen;
    for (const char* folder : {"Items_images_test_classes", "Items_images_demos"})
        for (const auto& entry : fs::directory_iterator(images() / folder))
            seen[std::string(folder) + "/" + entry.path().filename().string()] = measure(entry.path());
    ASSERT_FALSE(seen.empty());
    std::vector<double> areas, on_white, on_grey;
    for (const auto& [file, visible] : seen) {
        areas.push_back(visible.area);
        on_white.push_back(visible.on_white);
        on_grey.push_back(visible.on_grey);
    }
    std::vector<double> sorted = areas;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    for (const auto& [file, visible] : seen) {
        SCOPED_TRACE(file);
        EXPECT_NEAR(visible.area, median, 0.1 * median) << "visible area against the median";
        EXPECT_LE(visible.off_centre, 2.0) << "not centred";
        EXPECT_GE(visible.on_white, CONTRAST_FLOOR) << "edge contrast on white";
        EXPECT_GE(visible.on_grey, CONTRAST_FLOOR) << "edge contrast on the grey";
    }
    std::cout << seen.size() << " pictures; visible area (px at 1920x1080): " << figures(areas)
              << "; edge contrast on white: " << figures(on_white) << "; on #808080: " << figures(on_grey) << "\n";
}

} // namespace
