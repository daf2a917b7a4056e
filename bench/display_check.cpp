// The display check a battery begins with, repeated in an Xvfb server: how long it takes,
// what it finds, and how steady its figures are from one run to the next. Prints a table;
// nothing here fails on speed.
//
//   display_check [runs]      (default 10)

#include "stimora/Stimora.h"
#include "tests/support/XvfbServer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

void printRow(const char* name, std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const auto at = [&](double fraction) {
        return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5)];
    };
    std::printf("| %-40s | %5zu | %8.2f | %8.2f | %8.2f |\n", name, values.size(), at(0.5), at(0.99), values.back());
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 10;
    if (runs < 1) {
        std::fprintf(stderr, "usage: display_check [runs]\n");
        return 2;
    }
    const test_support::XvfbServer server(1920, 1080);
    setenv("DISPLAY", server.display().c_str(), 1);
    Stimora engine;
    if (engine.init() != 1) {
        std::fprintf(stderr, "display_check: the engine did not open its window\n");
        return 1;
    }
    std::vector<double> durations;
    std::vector<double> means;
    std::vector<double> spreads;
    std::vector<double> presents;
    int synchronised = 0;
    Stimora::DisplayCheck check;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        check = engine.checkDisplay();
        durations.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        means.push_back(check.interval_mean_ms);
        spreads.push_back(check.interval_sd_ms);
        presents.push_back(check.presents);
        synchronised += check.vsync ? 1 : 0;
    }
    engine.cleanup();
    std::printf("\n%dx%d at %d Hz, renderer \"%s\" (flags 0x%x); presents judged synchronised in %d of %d runs\n\n",
                check.width, check.height, check.refresh_hz, check.renderer.c_str(), check.renderer_flags, synchronised,
                runs);
    std::printf("| %-40s | %5s | %8s | %8s | %8s |\n", "display check (per run)", "n", "median", "p99", "max");
    std::printf("|%s|%s|%s|%s|%s|\n", std::string(42, '-').c_str(), std::string(7, '-').c_str(),
                std::string(10, '-').c_str(), std::string(10, '-').c_str(), std::string(10, '-').c_str());
    printRow("duration of the check (ms)", durations);
    printRow("present intervals timed", presents);
    printRow("mean present interval (ms)", means);
    printRow("sd of the present interval (ms)", spreads);
    return 0;
}
