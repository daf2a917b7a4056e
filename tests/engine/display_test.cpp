// What the screen shows and when: antialiased edges composited at their true colour, slides
// readied ahead showing without a rasterisation, the cache's bound, and the display check.

#include "tests/engine/EngineTest.h"

#include "engine/src/slide_cache.h"
#include "engine/src/slide_preparer.h"
#include "tests/support/GlDriver.h"

#include <cairo.h>
// The reference drawing goes through the engine's own librsvg entry points, deprecated in
// recent versions.
#define RSVG_DISABLE_DEPRECATION_WARNINGS
#include <librsvg/rsvg.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace engine_test {
namespace {

using test_support::Rgb;

constexpr Rgb DARK_BLUE{21, 30, 102};
constexpr int PROBE = 10; // inside the drawn part of every 4:3 fixture

// Written at test time into a folder of the test's own.
class SvgFiles {
public:
    SvgFiles() : folder(std::filesystem::temp_directory_path() / ("stimora-display-" + std::to_string(getpid()))) {
        std::filesystem::create_directories(folder);
    }
    ~SvgFiles() { std::filesystem::remove_all(folder); }
    std::string write(const std::string& name, const std::string& svg) const {
        const std::filesystem::path path = folder / name;
        std::ofstream(path) << svg;
        return path.string();
    }

private:
    std::filesystem::path folder;
};

// White text and a white ring on a transparent page: every edge pixel is partly covered.
const char* WHITE_TEXT_SVG = R"(<svg xmlns="http://www.w3.org/2000/svg" width="400" height="300">
<text x="20" y="120" font-family="sans-serif" font-size="57" fill="#ffffff">Relâchez 0,5 s</text>
<circle cx="200" cy="220" r="51.3" fill="none" stroke="#ffffff" stroke-width="3.7"/>
</svg>)";

// cairo's own drawing of the file at the window's size, as the engine scales it:
// premultiplied ARGB32 words.
std::vector<std::uint32_t> referencePixels(const std::string& path, int width, int height) {
    RsvgHandle* handle = rsvg_handle_new_from_file(path.c_str(), nullptr);
    EXPECT_NE(handle, nullptr);
    RsvgDimensionData size{};
    rsvg_handle_get_dimensions(handle, &size);
    const float scale = std::min(static_cast<float>(width) / static_cast<float>(size.width),
                                 static_cast<float>(height) / static_cast<float>(size.height));
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    cairo_surface_t* surface = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(pixels.data()),
                                                                   CAIRO_FORMAT_ARGB32, width, height, width * 4);
    cairo_t* context = cairo_create(surface);
    cairo_scale(context, scale, scale);
    rsvg_handle_render_cairo(handle, context);
    cairo_destroy(context);
    cairo_surface_destroy(surface);
    g_object_unref(handle);
    return pixels;
}

std::uint8_t channel(std::uint32_t pixel, int shift) { return static_cast<std::uint8_t>(pixel >> shift); }

// Premultiplied colour over an opaque background: c + (1 - alpha) * background.
double composite(std::uint32_t pixel, int shift, std::uint8_t background) {
    return channel(pixel, shift) + (255.0 - channel(pixel, 24)) * background / 255.0;
}

// Runs with SDL's default renderer and with its software renderer, which has no custom
// blend modes and gets straight alpha instead.
class Colours : public testing::TestWithParam<const char*> {};

TEST_P(Colours, AntialiasedWhiteTextOnDarkBlueKeepsItsTrueColourAtEveryEdge) {
    const std::string driver = GetParam();
    if (!driver.empty()) {
        setenv("SDL_RENDER_DRIVER", driver.c_str(), 1);
    }
    SvgFiles files;
    const std::string slide = files.write("white_text.svg", WHITE_TEXT_SVG);
    Stimora engine;
    const int opened = engine.init();
    unsetenv("SDL_RENDER_DRIVER");
    ASSERT_EQ(opened, 1);
    test_support::pinGlDrivers();
    int width = 0;
    int height = 0;
    SDL_Renderer* renderer = StimoraProbe::renderer(engine);
    SDL_GetRendererOutputSize(renderer, &width, &height);
    engine.setBackgroundColor(DARK_BLUE.r, DARK_BLUE.g, DARK_BLUE.b, 255);
    ASSERT_TRUE(StimoraProbe::loadImage(engine, slide));

    std::vector<std::uint32_t> shown(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    ASSERT_EQ(SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, shown.data(), width * 4), 0)
        << SDL_GetError();
    const std::vector<std::uint32_t> drawn = referencePixels(slide, width, height);
    int edges = 0;
    int worst = 0;
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        const std::uint8_t alpha = channel(drawn[i], 24);
        if (alpha == 0 || alpha == 255) {
            continue;
        }
        ++edges;
        for (const auto& [shift, background] : {std::pair{16, DARK_BLUE.r}, {8, DARK_BLUE.g}, {0, DARK_BLUE.b}}) {
            const double error = std::abs(channel(shown[i], shift) - composite(drawn[i], shift, background));
            worst = std::max(worst, static_cast<int>(std::lround(error)));
        }
    }
    EXPECT_GT(edges, 500) << "the slide has hardly any antialiased edge to check";
    EXPECT_LE(worst, 2) << "levels off the true blend at the worst of " << edges << " edge pixels";
    engine.cleanup();
}

INSTANTIATE_TEST_SUITE_P(Renderers, Colours, testing::Values("", "software"),
                         [](const auto& info) { return info.index == 0 ? "Default" : "Software"; });

using Slides = EngineTest;

TEST_F(Slides, AReadiedSlideShowsWithoutARasterisation) {
    engine.displayColor(0, 0, 255, 255);
    ASSERT_TRUE(StimoraProbe::prepareSlide(engine, fixture("green_4x3.svg")));
    EXPECT_EQ(StimoraProbe::slidesRasterised(engine), 1U);
    EXPECT_EQ(screenPixel(PROBE, PROBE), BLUE) << "readying draws nothing";
    ASSERT_EQ(engine.displayImage(fixture("green_4x3.svg")), 1);
    EXPECT_EQ(StimoraProbe::slidesRasterised(engine), 1U);
    EXPECT_EQ(screenPixel(PROBE, PROBE), GREEN);
    // A slide shown before is readied too; a new one is drawn once.
    ASSERT_EQ(engine.displayImage(fixture("red_4x3.svg")), 1);
    ASSERT_EQ(engine.displayImage(fixture("green_4x3.svg")), 1);
    EXPECT_EQ(StimoraProbe::slidesRasterised(engine), 2U);
    EXPECT_EQ(screenPixel(PROBE, PROBE), GREEN);
}

TEST_F(Slides, ATrialReadiesItsStimulusBeforeThePress) {
    // Readied by the first trial, the start image and the stimulus cost the second nothing.
    for (int trial = 0; trial < 2; ++trial) {
        holdLeft();
        EXPECT_EQ(engine.executeOneTest(0, 0, fixture("green_4x3.svg"), fixture("red_4x3.svg"), 0), 1);
        input.releaseButton(test_support::LEFT_BUTTON);
        EXPECT_EQ(StimoraProbe::slidesRasterised(engine), 2U) << "trial " << trial;
    }
}

// Distinct copies of the benchmark slide: each is new to the engine.
std::vector<std::string> slideCopies(const SvgFiles& files, int count) {
    std::ifstream in(fixture("slide_text_shapes.svg"));
    const std::string svg{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
        paths.push_back(files.write("copy" + std::to_string(i) + ".svg", svg));
    }
    return paths;
}

TEST_F(Slides, AnnouncedSlidesAreDrawnAheadAndShowWithoutARasterisation) {
    SvgFiles files;
    const std::string green = fixture("green_4x3.svg");
    const std::string red = fixture("red_4x3.svg");
    engine.prepareSlides({green, red});
    ASSERT_TRUE(pumpUntil([&] { return StimoraProbe::slidesDrawnAhead(engine) == 2; }));
    EXPECT_EQ(StimoraProbe::keptTextures(engine), 0U) << "nothing is uploaded before a screen waits";
    // While it waits, the timed screen uploads the next slide.
    EXPECT_EQ(engine.displayImageFor(green, 1500), 0);
    EXPECT_EQ(StimoraProbe::keptTextures(engine), 2U);
    ASSERT_EQ(engine.displayImage(red), 1);
    EXPECT_EQ(screenPixel(PROBE, PROBE), RED);
    EXPECT_EQ(StimoraProbe::slidesRasterised(engine), 0U);
    // A slide that was not announced is drawn when it is asked for.
    ASSERT_EQ(engine.displayImage(fixture("blue_16x9.svg")), 1);
    EXPECT_EQ(StimoraProbe::slidesRasterised(engine), 1U);
    EXPECT_EQ(StimoraProbe::slidesDrawnAhead(engine), 2U);
}

TEST_F(Slides, AnnouncedSlidesFollowTheShowingWithinTheLookahead) {
    SvgFiles files;
    // One slide more than the look-ahead holds.
    const int ahead = static_cast<int>(slide_cache::aheadSlides(width(), height()));
    const std::vector<std::string> slides = slideCopies(files, ahead + 1);
    engine.prepareSlides(slides);
    ASSERT_TRUE(pumpUntil([&] { return StimoraProbe::slidesDrawnAhead(engine) == static_cast<std::uint32_t>(ahead); }));
    ASSERT_EQ(engine.displayImage(slides.front()), 1);
    ASSERT_TRUE(pumpUntil([&] {
        return StimoraProbe::slidesDrawnAhead(engine) == static_cast<std::uint32_t>(ahead) + 1;
    })) << "showing the first slide lets the one after the look-ahead be drawn";
    for (const std::string& slide : slides) {
        ASSERT_EQ(engine.displayImage(slide), 1);
    }
    EXPECT_EQ(StimoraProbe::slidesRasterised(engine), 0U);
}

TEST_F(Slides, NothingIsDrawnAheadWhileATrialRuns) {
    SvgFiles files;
    const auto ahead = static_cast<int>(slide_cache::aheadSlides(width(), height()));
    const std::vector<std::string> slides = slideCopies(files, ahead);
    holdLeft();
    engine.prepareSlides(slides);
    // The patient holds on until the answer window runs out: the trial lasts over half a second.
    EXPECT_EQ(engine.executeOneTest(200, 300, fixture("green_4x3.svg"), fixture("red_4x3.svg"), 0), 1);
    EXPECT_LE(StimoraProbe::slidesDrawnAhead(engine), 1U) << "only the slide in hand when the trial began";
    input.releaseButton(test_support::LEFT_BUTTON);
    EXPECT_TRUE(pumpUntil([&] { return StimoraProbe::slidesDrawnAhead(engine) == static_cast<std::uint32_t>(ahead); }))
        << "drawing ahead goes on once the trial is over";
}

// A full-window slide of its own colour, new to the engine.
std::string plainSlide(const SvgFiles& files, const std::string& name) {
    return files.write(name + ".svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"3\">"
                                      "<rect width=\"4\" height=\"3\" fill=\"#00ff00\"/></svg>");
}

TEST_F(Slides, TheCacheKeepsTheMostRecentlyShownSlides) {
    SvgFiles files;
    const std::size_t kept = slide_cache::shownSlides(width(), height());
    std::vector<std::string> slides;
    for (std::size_t i = 0; i < kept + 2; ++i) {
        slides.push_back(plainSlide(files, "slide" + std::to_string(i)));
        ASSERT_EQ(engine.displayImage(slides.back()), 1);
        EXPECT_LE(StimoraProbe::keptTextures(engine), kept);
    }
    const std::uint32_t drawn = StimoraProbe::slidesRasterised(engine);
    ASSERT_EQ(drawn, slides.size());
    for (std::size_t i = slides.size() - kept; i < slides.size(); ++i) {
        ASSERT_EQ(engine.displayImage(slides[i]), 1);
    }
    EXPECT_EQ(StimoraProbe::slidesRasterised(engine), drawn) << "the most recent slides are still kept";
    ASSERT_EQ(engine.displayImage(slides.front()), 1);
    EXPECT_EQ(StimoraProbe::slidesRasterised(engine), drawn + 1) << "the oldest slide was let go";
}

// A battery's course: a long announced run of slides, each screen uploading the next ones
// while it waits, with the release image shown once before it.
TEST_F(Slides, SlidesUploadedAheadPushOutNeitherShownNorPinnedSlides) {
    SvgFiles files;
    const std::string release = plainSlide(files, "release");
    ASSERT_EQ(engine.displayImageUntilUnClicked(release, 0), 0);
    std::vector<std::string> shown;
    for (std::size_t i = 0; i + 1 < slide_cache::shownSlides(width(), height()); ++i) {
        shown.push_back(plainSlide(files, "shown" + std::to_string(i)));
        ASSERT_EQ(engine.displayImage(shown.back()), 1);
    }
    const std::vector<std::string> run = slideCopies(files, 12);
    engine.prepareSlides(run);
    ASSERT_TRUE(pumpUntil(
        [&] { return StimoraProbe::slidesDrawnAhead(engine) == slide_cache::aheadSlides(width(), height()); }));
    // The release image is the one pinned slide.
    const std::size_t budget =
        slide_cache::shownSlides(width(), height()) + slide_cache::aheadSlides(width(), height()) + 1;
    // The first screen of the run waits long enough for the whole look-ahead to be uploaded.
    ASSERT_EQ(engine.displayImageFor(run.front(), 1500), 0);
    EXPECT_EQ(StimoraProbe::keptTextures(engine), budget);
    EXPECT_EQ(StimoraProbe::slidesRasterised(engine), shown.size() + 1);
    for (const std::string& slide : shown) {
        ASSERT_EQ(engine.displayImage(slide), 1);
    }
    EXPECT_EQ(StimoraProbe::slidesRasterised(engine), shown.size() + 1)
        << "the slides shown before the run were kept beside those uploaded ahead";
    for (const std::string& slide : run) {
        ASSERT_EQ(engine.displayImageFor(slide, 250), 0);
        EXPECT_LE(StimoraProbe::keptTextures(engine), budget);
    }
    const std::uint32_t drawn = StimoraProbe::slidesRasterised(engine);
    ASSERT_EQ(engine.displayImageUntilUnClicked(release, 0), 0);
    EXPECT_EQ(StimoraProbe::slidesRasterised(engine), drawn) << "the release image outlived the run";
}

using Display = EngineTest;

// Xvfb's presents return at once whatever was asked, and Mesa draws there in software: the
// check must never find them synchronised, however they happen to be spaced.
TEST_F(Display, TheCheckReportsTheModeTheRendererAndUnsynchronisedPresents) {
    engine.setBackgroundColor(0, 0, 255, 255);
    const Stimora::DisplayCheck check = engine.checkDisplay();
    EXPECT_EQ(check.width, width());
    EXPECT_EQ(check.height, height());
    EXPECT_FALSE(check.renderer.empty());
    EXPECT_FALSE(check.vsync);
    EXPECT_GE(check.presents, 1);
    EXPECT_LE(check.presents, 57);
    EXPECT_GT(check.interval_mean_ms, 0.0);
    EXPECT_GE(check.interval_sd_ms, 0.0);
    EXPECT_EQ(screenPixel(width() / 2, height() / 2), BLUE) << "the window is left in the background colour";
    std::printf("display check: %dx%d at %d Hz, %s (flags 0x%x, OpenGL driver \"%s\"), %d intervals of %.2f ms "
                "(sd %.2f); judged by %s: %s; onsets from the %s\n",
                check.width, check.height, check.refresh_hz, check.renderer.c_str(), check.renderer_flags,
                check.gl_renderer.c_str(), check.presents, check.interval_mean_ms, check.interval_sd_ms,
                Stimora::DisplayCheck::words(check.judged_by),
                Stimora::DisplayCheck::words(check.not_synchronised_because),
                Stimora::DisplayCheck::words(check.onset));
}

// Whichever renderer SDL picks under Xvfb, it draws in software: the check says so, by the
// name the driver gives itself, and onsets stay the tick after the present.
class SoftwareDisplay : public testing::TestWithParam<const char*> {};

TEST_P(SoftwareDisplay, TheCheckNeverCallsASoftwareRendererSynchronised) {
    const std::string driver = GetParam();
    if (!driver.empty()) {
        setenv("SDL_RENDER_DRIVER", driver.c_str(), 1);
    }
    Stimora engine;
    const int opened = engine.init();
    unsetenv("SDL_RENDER_DRIVER");
    ASSERT_EQ(opened, 1);
    test_support::pinGlDrivers();
    const Stimora::DisplayCheck check = engine.checkDisplay();
    EXPECT_FALSE(check.vsync);
    EXPECT_EQ(check.judged_by, Stimora::DisplayCheck::Judged::software_renderer);
    EXPECT_EQ(check.not_synchronised_because, Stimora::DisplayCheck::Unsynchronised::software_renderer);
    EXPECT_EQ(check.onset, Stimora::DisplayCheck::Onset::tick_after_present);
    EXPECT_EQ(check.renderer, driver.empty() ? "opengl" : driver);
    // SDL's software renderer shows its drawing through an OpenGL texture where it can: then
    // that context names the driver too.
    if (driver.empty() || !check.gl_renderer.empty()) {
        const bool mesa_software = check.gl_renderer.find("llvmpipe") != std::string::npos ||
                                   check.gl_renderer.find("softpipe") != std::string::npos ||
                                   check.gl_renderer.find("Software Rasterizer") != std::string::npos;
        EXPECT_TRUE(mesa_software) << "GL_RENDERER read from the renderer's context: \"" << check.gl_renderer << "\"";
    }
    engine.cleanup();
}

INSTANTIATE_TEST_SUITE_P(Renderers, SoftwareDisplay, testing::Values("", "software"),
                         [](const auto& info) { return info.index == 0 ? "Default" : "Software"; });

TEST(DisplayWithoutWindow, TheCheckOfAnEngineThatDidNotOpenIsEmpty) {
    Stimora engine;
    const Stimora::DisplayCheck check = engine.checkDisplay();
    EXPECT_EQ(check.width, 0);
    EXPECT_EQ(check.presents, 0);
    EXPECT_FALSE(check.vsync);
    EXPECT_TRUE(check.renderer.empty());
    EXPECT_EQ(check.not_synchronised_because, Stimora::DisplayCheck::Unsynchronised::not_measured);
}

} // namespace
} // namespace engine_test
