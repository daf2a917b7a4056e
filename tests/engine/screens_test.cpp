// The slide and button screens: timed slide, slide with a next button, release slide and
// quit screen. Input is queued before the call where the screen's rules allow it (screens
// count queued events), so each case is exact and needs no timing.

#include "tests/engine/EngineTest.h"

#include <X11/keysym.h>

#include <functional>

#include "stimora/result_codes.h"

namespace engine_test {
namespace {

using namespace result_codes;
// Long enough that a screen which should end at once would make the test time out.
constexpr std::uint32_t FOREVER = 120000;

using Screens = EngineTest;

// ---- timed slide, release slide: the key rule, the time-out and the mouse rule ----

struct ScreenCase {
    const char* name;
    std::function<void(EngineTest&)> queue; // input queued before the call
    std::uint32_t limit;
    int expected;
    bool ends_before_limit;
};

void PrintTo(const ScreenCase& screen_case, std::ostream* out) { *out << screen_case.name; }

void nothing(EngineTest&) {}
void escape(EngineTest& test) { test.queueKey(XK_Escape); }
void otherKey(EngineTest& test) { test.queueKey(XK_space); }
void leftClick(EngineTest& test) { test.queueLeftClick(test.width() / 3, test.height() / 3); }
void rightClickThenEscape(EngineTest& test) {
    test.input.moveTo(test.width() / 3, test.height() / 3);
    test.input.pressButton(test_support::RIGHT_BUTTON);
    test.input.releaseButton(test_support::RIGHT_BUTTON);
    test.queueKey(XK_Escape);
}
void windowClosed(EngineTest&) {
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
}

template <typename Show> void expectOutcome(EngineTest& test, const ScreenCase& screen_case, Show show) {
    screen_case.queue(test);
    const std::uint32_t begin = SDL_GetTicks();
    EXPECT_EQ(show(screen_case.limit), screen_case.expected);
    const std::uint32_t elapsed = SDL_GetTicks() - begin;
    if (screen_case.ends_before_limit) {
        EXPECT_LT(elapsed, screen_case.limit);
    } else {
        EXPECT_GE(elapsed, screen_case.limit);
    }
    EXPECT_EQ(test.screenPixel(2, 2), RED) << "the slide is shown";
}

class TimedSlide : public EngineTest, public testing::WithParamInterface<ScreenCase> {};

TEST_P(TimedSlide, EndsAsItsRulesSay) {
    expectOutcome(*this, GetParam(),
                  [this](std::uint32_t limit) { return engine.displayImageFor(fixture("red_4x3.svg"), limit); });
}

INSTANTIATE_TEST_SUITE_P(Cases, TimedSlide,
                         testing::Values(ScreenCase{"TimeRunsOut", nothing, 300, GOOD, false},
                                         ScreenCase{"QueuedEscape", escape, FOREVER, USER_ASK_QUIT, true},
                                         ScreenCase{"QueuedOtherKey", otherKey, FOREVER, GOOD, true},
                                         ScreenCase{"MouseIgnored", leftClick, 300, GOOD, false},
                                         ScreenCase{"WindowClosed", windowClosed, FOREVER, GOOD, true},
                                         // With no time at all no event is looked at, not even a queued Escape.
                                         ScreenCase{"ZeroTimeLooksAtNothing", escape, 0, GOOD, false}),
                         [](const auto& info) { return std::string(info.param.name); });

class ReleaseSlide : public EngineTest, public testing::WithParamInterface<ScreenCase> {};

TEST_P(ReleaseSlide, EndsAsItsRulesSay) {
    expectOutcome(*this, GetParam(), [this](std::uint32_t limit) {
        return engine.displayImageUntilUnClicked(fixture("red_4x3.svg"), limit);
    });
}

INSTANTIATE_TEST_SUITE_P(Cases, ReleaseSlide,
                         testing::Values(ScreenCase{"QueuedLeftRelease", leftClick, FOREVER, GOOD, true},
                                         ScreenCase{"TimeRunsOut", nothing, 300, GOOD, false},
                                         ScreenCase{"QueuedEscape", escape, FOREVER, USER_ASK_QUIT, true},
                                         ScreenCase{"QueuedOtherKey", otherKey, FOREVER, GOOD, true},
                                         ScreenCase{"RightButtonIgnored", rightClickThenEscape, FOREVER, USER_ASK_QUIT,
                                                    true},
                                         ScreenCase{"ZeroTimeLooksAtNothing", leftClick, 0, GOOD, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Screens, ATimedSlideThatCannotBeLoadedFailsAtOnceAndLeavesTheScreen) {
    engine.displayColor(0, 0, 255, 255);
    testing::internal::CaptureStdout();
    EXPECT_EQ(engine.displayImageFor(fixture("missing.svg"), FOREVER), PROGRAM_FAILURE);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error in load SVG\n");
    EXPECT_EQ(screenPixel(width() / 2, height() / 2), BLUE);
}

TEST_F(Screens, AReleaseSlideThatCannotBeLoadedStillWaitsForTheRelease) {
    engine.setBackgroundColor(0, 255, 0, 255);
    queueLeftClick(5, 5);
    testing::internal::CaptureStdout();
    EXPECT_EQ(engine.displayImageUntilUnClicked(fixture("missing.svg"), FOREVER), GOOD);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error in load SVG\n");
    EXPECT_EQ(screenPixel(width() / 2, height() / 2), GREEN);
}

// ---- slide with a next button ----

// The yellow fixture button is 200 x 80, narrower than any window: drawn at natural size,
// 50 px from the right and bottom edges.
SDL_Rect expectedNextButton(const EngineTest& test) {
    return {test.width() - 50 - 200, test.height() - 50 - 80, 200, 80};
}

struct HitCase {
    const char* name;
    int dx; // offset from the button's top-left corner
    int dy;
    bool on_button;
};

void PrintTo(const HitCase& hit, std::ostream* out) { *out << hit.name; }

class NextButtonHit : public EngineTest, public testing::WithParamInterface<HitCase> {};

// A click ends the screen only on the button, all four edge lines included; otherwise the
// Escape queued after it does.
TEST_P(NextButtonHit, CountsTheEdgeLinesAndNothingBeyond) {
    const HitCase& hit = GetParam();
    const SDL_Rect button = expectedNextButton(*this);
    queueLeftClick(button.x + hit.dx, button.y + hit.dy);
    queueKey(XK_Escape);
    EXPECT_EQ(engine.displayUntilButtonClicked(fixture("red_4x3.svg"), fixture("button_yellow_200x80.svg"), FOREVER),
              hit.on_button ? GOOD : USER_ASK_QUIT);
    const SDL_Rect placed = StimoraProbe::nextButtonRect(engine);
    EXPECT_TRUE(SDL_RectEquals(&placed, &button)) << placed.x << "," << placed.y << " " << placed.w << "x" << placed.h;
}

INSTANTIATE_TEST_SUITE_P(
    Points, NextButtonHit,
    testing::Values(HitCase{"TopLeftCorner", 0, 0, true}, HitCase{"Middle", 100, 40, true},
                    HitCase{"RightEdgeLine", 200, 40, true}, HitCase{"BottomEdgeLine", 100, 80, true},
                    HitCase{"BottomRightCorner", 200, 80, true}, HitCase{"PastTheRightEdge", 201, 40, false},
                    HitCase{"BelowTheBottomEdge", 100, 81, false}, HitCase{"LeftOfTheButton", -1, 40, false},
                    HitCase{"AboveTheButton", 100, -1, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Screens, NextButtonIsDrawnInTheBottomRightCorner) {
    const SDL_Rect button = expectedNextButton(*this);
    engine.setBackgroundColor(0, 0, 255, 255);
    EXPECT_EQ(engine.displayUntilButtonClicked(fixture("red_4x3.svg"), fixture("button_yellow_200x80.svg"), 0), GOOD);
    EXPECT_EQ(screenPixel(button.x + 1, button.y + 1), YELLOW);
    EXPECT_EQ(screenPixel(button.x + button.w - 1, button.y + button.h - 1), YELLOW);
    EXPECT_NE(screenPixel(button.x - 1, button.y + 1), YELLOW);
    EXPECT_NE(screenPixel(button.x + button.w, button.y + button.h), YELLOW);
    EXPECT_EQ(screenPixel(2, 2), RED);
}

// Slide after slide shows the same next button: it is drawn once, and again only for
// another file; each screen still shows it.
TEST_F(Screens, TheSameNextButtonIsDrawnOnceForSlidesInARow) {
    const std::string yellow = fixture("button_yellow_200x80.svg");
    const std::string cyan = fixture("button_cyan_300x100.svg");
    const struct {
        std::string button;
        std::uint32_t drawn_so_far;
        test_support::Rgb colour;
    } screens[]{{yellow, 1, YELLOW}, {yellow, 1, YELLOW}, {cyan, 2, CYAN}, {yellow, 3, YELLOW}, {yellow, 3, YELLOW}};
    for (const auto& screen : screens) {
        EXPECT_EQ(engine.displayUntilButtonClicked(fixture("red_4x3.svg"), screen.button, 0), GOOD);
        EXPECT_EQ(StimoraProbe::buttonsRasterised(engine), screen.drawn_so_far);
        const SDL_Rect placed = StimoraProbe::nextButtonRect(engine);
        EXPECT_EQ(screenPixel(placed.x + 1, placed.y + 1), screen.colour);
        EXPECT_EQ(screenPixel(2, 2), RED);
    }
}

TEST_F(Screens, NextButtonScreenIgnoresRightClicksOnTheButton) {
    const SDL_Rect button = expectedNextButton(*this);
    input.moveTo(button.x + 100, button.y + 40);
    input.pressButton(test_support::RIGHT_BUTTON);
    input.releaseButton(test_support::RIGHT_BUTTON);
    queueKey(XK_Escape);
    EXPECT_EQ(engine.displayUntilButtonClicked(fixture("red_4x3.svg"), fixture("button_yellow_200x80.svg"), FOREVER),
              USER_ASK_QUIT);
}

TEST_F(Screens, NextButtonOnAMissingSlideShowsOnTheBackgroundAndStillEndsByTheButton) {
    const SDL_Rect button = expectedNextButton(*this);
    engine.setBackgroundColor(0, 255, 0, 255);
    queueLeftClick(button.x + 10, button.y + 10);
    testing::internal::CaptureStdout();
    EXPECT_EQ(engine.displayUntilButtonClicked(fixture("missing.svg"), fixture("button_yellow_200x80.svg"), FOREVER),
              GOOD);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error in load SVG\n");
    EXPECT_EQ(screenPixel(2, 2), GREEN);
    EXPECT_EQ(screenPixel(button.x + 10, button.y + 10), YELLOW);
}

// A button that cannot be drawn takes no room and no click; the screen still ends by its
// time-out or a key.
TEST_F(Screens, AnUnloadableNextButtonLeavesTheScreenUsable) {
    for (const char* file : {"missing.svg", "not_svg.svg"}) {
        SCOPED_TRACE(file);
        queueLeftClick(width() - 50, height() - 50);
        const std::uint32_t begin = SDL_GetTicks();
        EXPECT_EQ(engine.displayUntilButtonClicked(fixture("red_4x3.svg"), fixture(file), 300), GOOD);
        EXPECT_GE(SDL_GetTicks() - begin, 300U);
        EXPECT_FALSE(StimoraProbe::holdsNextButton(engine));
        const SDL_Rect placed = StimoraProbe::nextButtonRect(engine);
        EXPECT_EQ(placed.w, 0);
        EXPECT_EQ(placed.h, 0);
        queueKey(XK_space);
        EXPECT_EQ(engine.displayUntilButtonClicked(fixture("red_4x3.svg"), fixture(file), FOREVER), GOOD);
    }
}

// ---- button loading (the next button's place is what the screen tests above see) ----

struct ButtonCase {
    const char* file;
    int natural_width;
    int natural_height;
    float factor;
};

void PrintTo(const ButtonCase& button, std::ostream* out) { *out << button.file; }

class ButtonSize : public EngineTest, public testing::WithParamInterface<ButtonCase> {};

// Never enlarged; a wider button is brought to the cap (or one pixel under it, from single
// precision) with its aspect ratio kept.
TEST_P(ButtonSize, IsCappedInWidthAndNeverEnlarged) {
    const ButtonCase& button_case = GetParam();
    StimoraProbe::Button button;
    button.rect.x = 7;
    button.rect.y = 9;
    StimoraProbe::loadButton(engine, fixture(button_case.file), button, button_case.factor);
    const int cap = static_cast<int>(static_cast<float>(width()) * button_case.factor);
    ASSERT_NE(button.texture, nullptr);
    if (button_case.natural_width <= cap) {
        EXPECT_EQ(button.rect.w, button_case.natural_width);
        EXPECT_EQ(button.rect.h, button_case.natural_height);
    } else {
        EXPECT_LE(button.rect.w, cap);
        EXPECT_GE(button.rect.w, cap - 1);
        EXPECT_NEAR(button.rect.h, static_cast<double>(cap) * button_case.natural_height / button_case.natural_width,
                    1.0);
    }
    EXPECT_EQ(button.rect.x, 7) << "the position is the caller's";
    EXPECT_EQ(button.rect.y, 9);
}

INSTANTIATE_TEST_SUITE_P(Buttons, ButtonSize,
                         testing::Values(ButtonCase{"button_yellow_200x80.svg", 200, 80, 1.0F},
                                         ButtonCase{"button_orange_5000x500.svg", 5000, 500, 1.0F},
                                         ButtonCase{"button_cyan_300x100.svg", 300, 100, 0.25F},
                                         ButtonCase{"button_orange_5000x500.svg", 5000, 500, 0.25F}),
                         [](const auto& info) { return std::to_string(info.index); });

// ---- quit screen ----

// Home (ok) yellow 200 x 80 in the centre, resume (cancel) cyan on its left, quit magenta on
// its right, each at most a quarter of the window wide, 100 px above the bottom edge.
class QuitScreen : public EngineTest {
public:
    struct Layout {
        SDL_Rect ok;
        SDL_Rect cancel;
        SDL_Rect quit;
    };

    Layout expectedLayout() const {
        const int cap = width() / 4;
        const auto size = [cap](int natural_width, int natural_height) {
            const float scale = std::min(1.0F, static_cast<float>(cap) / static_cast<float>(natural_width));
            return std::pair{static_cast<int>(static_cast<float>(natural_width) * scale),
                             static_cast<int>(static_cast<float>(natural_height) * scale)};
        };
        const auto [ok_w, ok_h] = size(200, 80);
        const auto [side_w, side_h] = size(300, 100);
        const SDL_Rect ok{width() / 2 - ok_w / 2, height() - 100 - ok_h, ok_w, ok_h};
        return {ok,
                {ok.x - side_w - 50, height() - 100 - side_h, side_w, side_h},
                {ok.x + ok.w + 50, height() - 100 - side_h, side_w, side_h}};
    }

    int show(const char* ok = "button_yellow_200x80.svg") {
        return engine.displayQuitConfirmation(fixture("red_4x3.svg"), fixture(ok), fixture("button_cyan_300x100.svg"),
                                              fixture("button_magenta_300x100.svg"));
    }

    static SDL_Point middle(const SDL_Rect& rect) { return {rect.x + rect.w / 2, rect.y + rect.h / 2}; }
};

TEST_F(QuitScreen, ShowsResumeHomeAndQuitFromLeftToRight) {
    const Layout layout = expectedLayout();
    // A click on the home button ends the screen; the frame stays up after the call.
    queueLeftClick(middle(layout.ok).x, middle(layout.ok).y);
    ASSERT_EQ(show(), USER_CONFIRM_QUIT);
    EXPECT_EQ(screenPixel(middle(layout.ok).x, middle(layout.ok).y), YELLOW);
    EXPECT_EQ(screenPixel(middle(layout.cancel).x, middle(layout.cancel).y), CYAN);
    EXPECT_EQ(screenPixel(middle(layout.quit).x, middle(layout.quit).y), MAGENTA);
    for (const SDL_Rect& rect : {layout.ok, layout.cancel, layout.quit}) {
        EXPECT_LE(rect.w, width() / 4);
        EXPECT_EQ(screenPixel(rect.x + 1, rect.y + rect.h - 2), screenPixel(middle(rect).x, middle(rect).y));
        EXPECT_NE(screenPixel(rect.x + 1, rect.y + rect.h + 1), screenPixel(middle(rect).x, middle(rect).y))
            << "100 px of slide below each button";
    }
}

struct QuitCase {
    const char* name;
    std::function<void(QuitScreen&, const QuitScreen::Layout&)> queue;
    int expected;
};

void PrintTo(const QuitCase& quit_case, std::ostream* out) { *out << quit_case.name; }

class QuitChoice : public QuitScreen, public testing::WithParamInterface<QuitCase> {};

void clickMiddle(QuitScreen& test, const SDL_Rect& rect) {
    test.queueLeftClick(QuitScreen::middle(rect).x, QuitScreen::middle(rect).y);
}

// Only a left click on one of the three buttons ends the screen; keys, Escape included,
// clicks between or beside the buttons and other buttons' clicks are ignored.
TEST_P(QuitChoice, OnlyALeftClickOnAButtonChooses) {
    const Layout layout = expectedLayout();
    GetParam().queue(*this, layout);
    EXPECT_EQ(show(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuitChoice,
    testing::Values(
        QuitCase{"Home", [](QuitScreen& t, const auto& l) { clickMiddle(t, l.ok); }, USER_CONFIRM_QUIT},
        QuitCase{"Resume", [](QuitScreen& t, const auto& l) { clickMiddle(t, l.cancel); }, USER_CANCEL_QUIT},
        QuitCase{"Quit", [](QuitScreen& t, const auto& l) { clickMiddle(t, l.quit); }, USER_CONFIRM_QUIT_ALL},
        QuitCase{"KeysIgnored",
                 [](QuitScreen& t, const auto& l) {
                     t.queueKey(XK_Escape);
                     t.queueKey(XK_space);
                     clickMiddle(t, l.quit);
                 },
                 USER_CONFIRM_QUIT_ALL},
        QuitCase{"ClickOnNoButtonIgnored",
                 [](QuitScreen& t, const auto& l) {
                     t.queueLeftClick(l.ok.x - 25, QuitScreen::middle(l.ok).y); // in the gap
                     t.queueLeftClick(10, 10);                                  // on the slide
                     clickMiddle(t, l.cancel);
                 },
                 USER_CANCEL_QUIT},
        QuitCase{"RightClickIgnored",
                 [](QuitScreen& t, const auto& l) {
                     t.input.moveTo(QuitScreen::middle(l.ok).x, QuitScreen::middle(l.ok).y);
                     t.input.pressButton(test_support::RIGHT_BUTTON);
                     t.input.releaseButton(test_support::RIGHT_BUTTON);
                     clickMiddle(t, l.quit);
                 },
                 USER_CONFIRM_QUIT_ALL},
        QuitCase{
            "RightEdgeLineCounts",
            [](QuitScreen& t, const auto& l) { t.queueLeftClick(l.cancel.x + l.cancel.w, l.cancel.y + l.cancel.h); },
            USER_CANCEL_QUIT}),
    [](const auto& info) { return std::string(info.param.name); });

// The window going while the patient is asked whether to leave is leaving: closed by the
// window manager, or woken by the program's own SDL_QUIT when a signal ends it.
TEST_F(QuitScreen, AWindowCloseCountsAsTheQuitButton) {
    const Layout layout = expectedLayout();
    const std::function<void()> closes[] = {
        [this] { closeWindow(); },
        [] {
            SDL_Event quit{};
            quit.type = SDL_QUIT;
            SDL_PushEvent(&quit);
        },
    };
    for (const auto& close : closes) {
        close();
        clickMiddle(*this, layout.cancel); // after the close: never reached
        testing::internal::CaptureStdout();
        EXPECT_EQ(show(), USER_CONFIRM_QUIT_ALL);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "Window closed on the quit screen: taken as the quit button\n");
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
}

// With none of its buttons drawn the screen still has a way out: Escape resumes. Other
// keys and clicks still do nothing.
TEST_F(QuitScreen, WithoutAnyButtonEscapeResumes) {
    queueKey(XK_space);
    queueLeftClick(width() / 2, height() - 110);
    queueKey(XK_Escape);
    testing::internal::CaptureStdout();
    EXPECT_EQ(engine.displayQuitConfirmation(fixture("red_4x3.svg"), fixture("missing.svg"), fixture("not_svg.svg"),
                                             fixture("absent.svg")),
              USER_CANCEL_QUIT);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(screenPixel(width() / 2, height() - 110), RED) << "the slide shows where the buttons would be";
}

// Without a home button the other two still sit where they would beside an empty one, and
// a click where the missing button would be is ignored.
TEST_F(QuitScreen, AMissingButtonLeavesTheOthersUsable) {
    const int centre = width() / 2;
    queueLeftClick(centre, height() - 100);
    queueLeftClick(centre + 50 + 10, height() - 110);
    testing::internal::CaptureStdout();
    EXPECT_EQ(show("missing.svg"), USER_CONFIRM_QUIT_ALL);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(screenPixel(centre + 50 + 10, height() - 110), MAGENTA);
}

} // namespace
} // namespace engine_test
