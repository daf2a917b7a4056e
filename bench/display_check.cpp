// The display check a battery begins with, repeated in an Xvfb server: how long it takes,
// what it finds and how it judged it, and how steady its figures are from one run to the
// next. Prints a table; nothing here fails on speed.
//
//   display_check [runs]      (default 10)

#include "bench/figures.h"
#include "stimora/Stimora.h"
#include "tests/support/XvfbServer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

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
    std::map<std::string, int> judgements; // how each run was judged, and why not synchronised
    Stimora::DisplayCheck check;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        check = engine.checkDisplay();
        durations.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        means.push_back(check.interval_mean_ms);
        spreads.push_back(check.interval_sd_ms);
        presents.push_back(check.presents);
        synchronised += check.vsync ? 1 : 0;
        std::string judgement = std::string("judged by ") + Stimora::DisplayCheck::words(check.judged_by) + ": ";
        judgement += check.vsync ? "synchronised" : Stimora::DisplayCheck::words(check.not_synchronised_because);
        ++judgements[judgement + "; onsets from the " + Stimora::DisplayCheck::words(check.onset)];
    }
    engine.cleanup();
    std::printf("\n%dx%d at %d Hz, renderer \"%s\" (flags 0x%x, OpenGL driver \"%s\"); presents judged synchronised in "
                "%d of %d runs\n",
                check.width, check.height, check.refresh_hz, check.renderer.c_str(), check.renderer_flags,
                check.gl_renderer.c_str(), synchronised, runs);
    for (const auto& [judgement, count] : judgements) {
        std::printf("  %d of %d runs %s\n", count, runs, judgement.c_str());
    }
    const bench::Table table("display check (per run)", 40);
    table.row("duration of the check (ms)", durations);
    table.row("present intervals timed", presents);
    table.row("mean present interval (ms)", means);
    table.row("sd of the present interval (ms)", spreads);
    return 0;
}
