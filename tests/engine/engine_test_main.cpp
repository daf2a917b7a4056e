// Starts one Xvfb server of the size named by VELORIN_XVFB_SIZE (default 1920x1080) for the
// whole run and points DISPLAY at it; the server goes away with the process on every path.

#include "tests/engine/EngineTest.h"
#include "tests/support/XvfbServer.h"

#include <cstdlib>
#include <iostream>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    try {
        const auto size = test_support::screenSizeFromEnvironment("1920x1080");
        const test_support::XvfbServer server(size.width, size.height);
        setenv("DISPLAY", server.display().c_str(), 1);
        engine_test::screen() = {server.display(), size.width, size.height};
        std::cout << "Xvfb " << server.display() << " at " << size.width << "x" << size.height << "\n";
        return RUN_ALL_TESTS();
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
}
