// The engine seam over the real engine, in a real X server: each call reaches the engine
// and its result comes back unchanged.

#include "tests/support/GlDriver.h"
#include "tests/support/XvfbServer.h"
#include "velorin_core/constants.h"
#include "velorin_core/paths.h"
#include "velorin_stimora/StimoraEngine.h"

#include <cstdlib>

#include <gtest/gtest.h>

using namespace constants;

namespace {

TEST(StimoraEngine, ForwardsEveryCallAndItsResult) {
    test_support::XvfbServer server(1024, 768);
    setenv("DISPLAY", server.display().c_str(), 1);
    constants::load(paths::protocol_dir());
    const std::unique_ptr<Engine> engine = StimoraEngine::create();
    ASSERT_TRUE(engine->init());
    test_support::pinGlDrivers(); // so the driver's globals stay visible to the leak checker
    const DisplayCheck check = engine->checkDisplay();
    EXPECT_EQ(check.width, 1024);
    EXPECT_EQ(check.height, 768);
    EXPECT_FALSE(check.renderer.empty());
    EXPECT_GT(check.presents, 0);
    EXPECT_FALSE(check.vsync) << "Xvfb's presents follow no refresh";
    const std::string missing = IMG_DIR() + "slides/no-such-slide.svg";
    engine->setBackgroundColor(21, 30, 102, 255);
    EXPECT_EQ(engine->displayImageFor(slide("DiapoTest9"), 0), GOOD);
    EXPECT_EQ(engine->displayImageFor(missing, 0), PROGRAM_FAILURE);
    EXPECT_EQ(engine->displayUntilButtonClicked(slide("DiapoTest9"), WHITE_BUTTON_NEXT(), 0), GOOD);
    EXPECT_EQ(engine->displayImageUntilUnClicked(DECLICK_BLEU_FIlE(), 0), GOOD);
    // The start image comes fourth: a missing one ends the trial at once.
    EXPECT_EQ(engine->executeOneTest(0, 0, slide("DiapoTest9"), missing, 0), PROGRAM_FAILURE);
    EXPECT_EQ(engine->responseTimeMS(), -1);
    engine->cleanup();
}

} // namespace
