// The window, slide rasterisation and drawing (init, cleanup, displayColor,
// setBackgroundColor, displayImage).

#include "tests/engine/EngineTest.h"

#include <cmath>
#include <cstdlib>

namespace engine_test {
namespace {

using test_support::Rgb;
using Window = EngineTest;

// Both what the X server shows and what the renderer holds.
void expectColourAt(EngineTest& test, Rgb (EngineTest::*read)(int, int), int x, int y, Rgb colour) {
    // `read` selects the source, the X server's screen or the renderer's buffer, so one check
    // serves both. The components are converted to int so that a failure prints them as numbers.
    const Rgb seen = (test.*read)(x, y);
    EXPECT_EQ(seen, colour) << "at " << x << "," << y << ": " << int(seen.r) << " " << int(seen.g) << " "
                            << int(seen.b);
}

// The window's reported size alone would not show a misplaced window, so the corners are also
// sampled after a full blue fill.
TEST_F(Window, CoversTheWholeScreenAtTheDesktopSize) {
    int window_width = 0;
    int window_height = 0;
    SDL_GetWindowSize(StimoraProbe::window(engine), &window_width, &window_height);
    EXPECT_EQ(window_width, width());
    EXPECT_EQ(window_height, height());

    EXPECT_EQ(engine.displayColor(0, 0, 255, 255), 1);
    // The last column and row are width() - 1 and height() - 1; a window shifted or short by one
    // pixel would miss at least one of these corners.
    for (const auto& [x, y] : {std::pair{0, 0},
                               {width() - 1, 0},
                               {0, height() - 1},
                               {width() - 1, height() - 1},
                               {width() / 2, height() / 2}}) {
        EXPECT_EQ(screenPixel(x, y), BLUE) << x << "," << y;
        EXPECT_EQ(backBufferPixel(x, y), BLUE) << x << "," << y;
    }
}

// One slide file with its own size. The size is not read from the file: the test computes the
// expected layout from these two numbers, so they have to agree with the document.
struct SlideCase {
    const char* name;
    const char* file;
    int svg_width;
    int svg_height;
    Rgb drawn; // colour of the document's opaque area
};

class SlideLayout : public EngineTest, public testing::WithParamInterface<SlideCase> {};

// The document is scaled to fit from the top-left corner; whatever it leaves free (a band
// right or below when the aspect ratios differ) shows the background colour.
TEST_P(SlideLayout, FitsFromTheTopLeftCornerWithTheBackgroundInTheFreeBand) {
    const SlideCase& slide = GetParam();
    engine.setBackgroundColor(255, 255, 255, 255);
    ASSERT_EQ(engine.displayImage(fixture(slide.file)), 1);

    // The smaller ratio wins, so that neither side overflows. On a 1280x720 screen, 400x300 gives
    // min(3.2, 2.4) = 2.4, drawn 960x720 with 320 free columns on the right; 320x180 gives 4 both
    // ways and fills the screen.
    const float scale = std::min(static_cast<float>(width()) / static_cast<float>(slide.svg_width),
                                 static_cast<float>(height()) / static_cast<float>(slide.svg_height));
    const int drawn_width = static_cast<int>(std::lround(slide.svg_width * scale));
    const int drawn_height = static_cast<int>(std::lround(slide.svg_height * scale));
    for (auto read : {&EngineTest::screenPixel, &EngineTest::backBufferPixel}) {
        expectColourAt(*this, read, 1, 1, slide.drawn);
        // The last drawn column is drawn_width - 1 and the first free one is drawn_width. Sampling
        // one pixel further on either side keeps rounding and blending at the edge out of the
        // result.
        expectColourAt(*this, read, drawn_width - 2, drawn_height - 2, slide.drawn);
        // Holds only when at least two columns are free, since the sample at drawn_width + 1 must
        // still be on the screen. With drawn_width 960 and width 1280 it reads column 961.
        if (drawn_width + 1 < width()) {
            expectColourAt(*this, read, drawn_width + 1, drawn_height / 2, WHITE);
            // The far corner shows that the background reaches the screen's edge and not just the
            // drawing's.
            expectColourAt(*this, read, width() - 1, 0, WHITE);
        }
        if (drawn_height + 1 < height()) {
            expectColourAt(*this, read, drawn_width / 2, drawn_height + 1, WHITE);
            expectColourAt(*this, read, 0, height() - 1, WHITE);
        }
    }
}

// No screen shape fits both ratios, so at least one of the two cases leaves a free band: below the
// 16:9 slide on a 4:3 screen, right of the 4:3 slide on a 16:9 one.
INSTANTIATE_TEST_SUITE_P(Slides, SlideLayout,
                         testing::Values(SlideCase{"FourByThree", "red_4x3.svg", 400, 300, RED},
                                         SlideCase{"SixteenByNine", "blue_16x9.svg", 320, 180, BLUE}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Window, TransparentPartsShowTheBackgroundColourOfTheLoad) {
    // Five eighths of the width falls in the right half of a 4:3 drawing on both usual shapes: 640
    // of 1024 drawn columns on 1024x768, and 800 on 1280x720, where the drawing spans 960 and its
    // middle is 480.
    const int right_half_x = width() / 2 + width() / 8;
    // Drawn with a red left half over a transparent right half.
    engine.setBackgroundColor(0, 0, 255, 255);
    ASSERT_EQ(engine.displayImage(fixture("left_half_red_4x3.svg")), 1);
    EXPECT_EQ(screenPixel(5, 5), RED);
    EXPECT_EQ(screenPixel(right_half_x, 5), BLUE);

    // A new background colour alone changes nothing on screen...
    engine.setBackgroundColor(0, 255, 0, 255);
    EXPECT_EQ(screenPixel(right_half_x, 5), BLUE);
    // ...until the next slide is loaded and presented.
    ASSERT_EQ(engine.displayImage(fixture("left_half_red_4x3.svg")), 1);
    // Same file and same point as before, so the change from blue to green can come only from the
    // background colour set in between.
    EXPECT_EQ(screenPixel(right_half_x, 5), GREEN);
}

TEST_F(Window, DisplayColorFillsTheWindowAndBecomesTheBackground) {
    // Blue is set first so that the white seen behind the slide below can only have come from
    // displayColor.
    engine.setBackgroundColor(0, 0, 255, 255);
    EXPECT_EQ(engine.displayColor(255, 255, 255, 255), 1);
    EXPECT_EQ(screenPixel(width() - 1, height() - 1), WHITE);
    ASSERT_EQ(engine.displayImage(fixture("left_half_red_4x3.svg")), 1);
    EXPECT_EQ(screenPixel(width() / 2 + width() / 8, 5), WHITE);
    EXPECT_EQ(screenPixel(5, 5), RED);
}

class UnloadableSlide : public EngineTest, public testing::WithParamInterface<const char*> {};

// A blue frame is presented first, which makes an untouched screen recognisable: a failed load
// that still cleared or presented something else would change the centre pixel.
TEST_P(UnloadableSlide, IsReportedAndLeavesTheScreenAsItWas) {
    engine.displayColor(0, 0, 255, 255);
    testing::internal::CaptureStdout();
    EXPECT_EQ(engine.displayImage(fixture(GetParam())), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error in load SVG\n");
    EXPECT_FALSE(StimoraProbe::holdsSlide(engine));
    EXPECT_EQ(screenPixel(width() / 2, height() / 2), BLUE);
}

INSTANTIATE_TEST_SUITE_P(Files, UnloadableSlide, testing::Values("missing.svg", "not_svg.svg", ""),
                         [](const auto& info) {
                             // Names go by position because a test name may hold only letters,
                             // digits and underscores, which rules out the dot in a file name. An
                             // added file needs a name of its own here: every index above 1 yields
                             // "Folder", and GoogleTest refuses duplicates.
                             return info.index == 0 ? "Missing" : info.index == 1 ? "NotSvg" : "Folder";
                         });

TEST_F(Window, ANewSlideReplacesTheHeldOne) {
    ASSERT_EQ(engine.displayImage(fixture("red_4x3.svg")), 1);
    ASSERT_EQ(engine.displayImage(fixture("blue_16x9.svg")), 1);
    // Both slides start at the top-left corner, so this pixel was red under the first one and must
    // now be blue.
    EXPECT_EQ(screenPixel(2, 2), BLUE);
    EXPECT_TRUE(StimoraProbe::holdsSlide(engine));
}

TEST_F(Window, CleanupReleasesEverythingAndShutsSdlDown) {
    // This screen makes the engine hold both a slide and a button image, which gives cleanup()
    // something of each kind to release. No click is queued; the call ends by itself with 0.
    ASSERT_EQ(engine.displayUntilButtonClicked(fixture("red_4x3.svg"), fixture("button_yellow_200x80.svg"), 0), 0);
    EXPECT_TRUE(StimoraProbe::holdsSlide(engine));
    EXPECT_TRUE(StimoraProbe::holdsNextButton(engine));
    engine.cleanup();
    EXPECT_FALSE(StimoraProbe::holdsSlide(engine));
    EXPECT_FALSE(StimoraProbe::holdsNextButton(engine));
    EXPECT_EQ(StimoraProbe::renderer(engine), nullptr);
    EXPECT_EQ(StimoraProbe::window(engine), nullptr);
    // With a zero argument SDL returns the mask of all initialised subsystems, so 0 means that
    // none is left running.
    EXPECT_EQ(SDL_WasInit(0), 0U);
}

// An engine dropped without cleanup() must not leak its window or images, and must leave SDL
// free for the next engine.
TEST(EngineLifetime, DestructorReleasesWhatCleanupWouldHave) {
    {
        // The inner block ends the engine's life before the check that follows, and cleanup() is
        // deliberately not called in it.
        Stimora forgotten;
        ASSERT_EQ(forgotten.init(), 1);
        ASSERT_EQ(forgotten.displayUntilButtonClicked(fixture("red_4x3.svg"), fixture("button_yellow_200x80.svg"), 0),
                  0);
    }
    EXPECT_EQ(SDL_WasInit(0), 0U);
    Stimora next;
    ASSERT_EQ(next.init(), 1);
    // Drawing a slide, beyond a successful init, shows that the second engine has a working
    // renderer.
    EXPECT_EQ(next.displayImage(fixture("red_4x3.svg")), 1);
    next.cleanup();
}

// Without a display, init reports SDL's reason and every later call answers without touching
// the missing window: screens and trials fail at once, cleanup is harmless.
TEST(EngineWithoutDisplay, InitFailsAndEveryCallFailsSafely) {
    // Copied into a string before the variable is removed, since the pointer from getenv need not
    // stay valid after unsetenv.
    const std::string display = std::getenv("DISPLAY");
    unsetenv("DISPLAY");
    Stimora engine;
    testing::internal::CaptureStdout();
    const int opened = engine.init();
    const std::string printed = testing::internal::GetCapturedStdout();
    // Restored before any expectation, so that later tests in this process find the display again
    // whatever happens below.
    setenv("DISPLAY", display.c_str(), 1);

    EXPECT_EQ(opened, 0);
    // Checked apart from the comparison, which two empty strings would also pass.
    EXPECT_FALSE(printed.empty());
    // Compared before any further engine call, which could replace SDL's last error.
    EXPECT_EQ(printed, SDL_GetError());
    EXPECT_EQ(StimoraProbe::renderer(engine), nullptr);

    // These files load in the tests above, so the failures below are due to the missing window and
    // not to the slides.
    const std::string slide = fixture("red_4x3.svg");
    const std::string button = fixture("button_yellow_200x80.svg");
    EXPECT_EQ(engine.displayImage(slide), 0);
    // displayColor answers 1 here just as it does with a window, so its result does not tell
    // whether anything was drawn.
    EXPECT_EQ(engine.displayColor(255, 255, 255, 255), 1);
    engine.setBackgroundColor(1, 2, 3, 4);
    EXPECT_EQ(engine.executeOneTest(0, 0, slide, slide, 0), -1);
    EXPECT_EQ(engine.responseTimeMS(), -1);
    EXPECT_EQ(engine.displayImageFor(slide, 1000), -1);
    EXPECT_EQ(engine.displayUntilButtonClicked(slide, button, 1000), -1);
    EXPECT_EQ(engine.displayImageUntilUnClicked(slide, 1000), -1);
    EXPECT_EQ(engine.displayQuitConfirmation(slide, button, button, button), -1);
    engine.cleanup();
    EXPECT_EQ(SDL_WasInit(0), 0U);
}

} // namespace
} // namespace engine_test
