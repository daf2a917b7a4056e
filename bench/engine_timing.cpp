// Engine timing: how long a full-screen slide takes to load, how long after a click on a
// slide's next button the following slide is on screen, and how faithfully a trial keeps
// its foreperiod and measures a response, over input played through XTest in an Xvfb
// server, and how much memory a battery's course of slides and trials takes. The trial's
// moments are read on the engine's microsecond clock, the patient's release stamped on it
// just before its injection. Prints tables; the figures are for reading, nothing here fails
// on speed or size.
//
//   engine_timing [trials]            (default 200; memory in 3 runs per screen size)
//   engine_timing --memory [runs]     (memory only; default 3 runs per screen size)

#include "bench/figures.h"
#include "engine/src/clock.h"
#include "stimora/Stimora.h"
#include "tests/support/InputScript.h"
#include "tests/support/StimoraProbe.h"
#include "tests/support/XInput.h"
#include "tests/support/XvfbServer.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint32_t START_IMAGE_MS = 50;
// More than loading the start image and rasterising the stimulus ever take here.
constexpr std::uint32_t PREPARATION_MARGIN_MS = 400;

std::string fixture(const char* name) { return std::string(STIMORA_FIXTURES) + "/" + name; }

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// An open engine on a fresh server of the given size, its window mapped and focused.
struct Session {
    test_support::XvfbServer server;
    Stimora engine;

    Session(int width, int height) : server(width, height) {
        setenv("DISPLAY", server.display().c_str(), 1);
        if (engine.init() != 1) {
            throw std::runtime_error("the engine did not open its window on " + server.display());
        }
    }
    ~Session() { engine.cleanup(); }
};

// Copies of a fixture (the benchmark slide unless told) under names of their own, so that
// each is a slide the engine has never shown.
struct SlideCopies {
    std::filesystem::path folder;
    std::vector<std::string> paths;

    explicit SlideCopies(int count, const char* source = "slide_text_shapes.svg")
        : folder(std::filesystem::temp_directory_path() /
                 ("velorin-bench-" + std::to_string(getpid()) + "-" + std::filesystem::path(source).stem().string())) {
        std::filesystem::create_directories(folder);
        for (int i = 0; i < count; ++i) {
            const std::filesystem::path copy = folder / ("slide" + std::to_string(i) + ".svg");
            std::filesystem::copy_file(fixture(source), copy, std::filesystem::copy_options::overwrite_existing);
            paths.push_back(copy.string());
        }
    }
    ~SlideCopies() { std::filesystem::remove_all(folder); }
};

// Each load is a slide's first: rasterised, uploaded and drawn into the back buffer.
std::vector<double> slideLoads(int width, int height, int count) {
    Session session(width, height);
    const SlideCopies slides(count);
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        if (!StimoraProbe::loadImage(session.engine, slides.paths[static_cast<std::size_t>(i)])) {
            throw std::runtime_error("the benchmark slide did not load");
        }
        times.push_back(millisecondsSince(start));
    }
    return times;
}

// What the engine knows of the slide that follows the click.
enum class Following {
    New,         // shown for the first time, not announced: drawn when it is asked for
    Announced,   // shown for the first time, announced while the slide before it was up
    ShownBefore, // shown a moment before, as when a learning attempt starts again
};

// From the click on a slide's next button to the present of the following slide screen
// (slide and button, as the protocol shows them) returning.
std::vector<double> clickToSlide(int width, int height, int count, Following following_kind) {
    const bool repeated = following_kind == Following::ShownBefore;
    Session session(width, height);
    Stimora& engine = session.engine;
    test_support::XInput hand(session.server.display());
    hand.moveTo(0, 0);
    hand.moveTo(width / 2, height / 2);
    const std::string button = fixture("button_yellow_200x80.svg");
    // Where the engine lays out a 200x80 next button: 50 pixels from the right and bottom.
    const int button_x = width - 50 - 100;
    const int button_y = height - 50 - 40;
    // Longer than any screen takes to come up, so the click always finds it waiting.
    const std::uint32_t click_after_ms = width > 1920 ? 1200 : 500;
    const SlideCopies slides(repeated ? 2 : count + 1);
    for (int i = 0; i < 3; ++i) {
        hand.pressButton(test_support::LEFT_BUTTON);
        hand.releaseButton(test_support::LEFT_BUTTON);
        engine.displayUntilButtonClicked(slides.paths[0], button, 0);
    }
    std::vector<double> latencies;
    for (int i = 0; i < count; ++i) {
        const std::string& shown = slides.paths[static_cast<std::size_t>(repeated ? i % 2 : i)];
        const std::string& following = slides.paths[static_cast<std::size_t>(repeated ? (i + 1) % 2 : i + 1)];
        if (following_kind == Following::Announced) {
            engine.prepareSlides({following});
        }
        test_support::InputScript patient(session.server.display());
        patient.at(SDL_GetTicks() + click_after_ms,
                   test_support::clickAt(button_x, button_y, test_support::LEFT_BUTTON));
        patient.start();
        const int code = engine.displayUntilButtonClicked(shown, button, 20000);
        const std::uint32_t clicked = patient.finish().back();
        engine.displayUntilButtonClicked(following, button, 0);
        const std::uint32_t on_screen = SDL_GetTicks();
        if (code != 0) {
            throw std::runtime_error("a slide screen ended without its button being clicked");
        }
        latencies.push_back(static_cast<double>(on_screen - clicked));
    }
    return latencies;
}

// Pumps SDL until the left button is seen in the state wanted, or gives up after 5 s.
void waitForLeft(bool held) {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (((SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON_LMASK) != 0) != held) {
        if (Clock::now() > deadline) {
            throw std::runtime_error("SDL never saw the left button change");
        }
        SDL_PumpEvents();
    }
}

struct TrialFigures {
    std::vector<double> presents;
    std::vector<double> foreperiod_errors;    // ms
    std::vector<double> response_errors;      // ms: the record's whole milliseconds against the true delay
    std::vector<double> release_stamp_errors; // us: the release's stamp against its injection
    std::vector<int> other_codes;             // trials that did not end GOOD
};

TrialFigures trials(int count) {
    Session session(1920, 1080);
    Stimora& engine = session.engine;
    test_support::XInput hand(session.server.display());
    hand.moveTo(0, 0);
    hand.moveTo(960, 540);
    // The window manager takes the first click on a new window; the first presents of Mesa's
    // software renderer are slow. Neither belongs in the figures.
    for (int i = 0; i < 3; ++i) {
        hand.pressButton(test_support::LEFT_BUTTON);
        hand.releaseButton(test_support::LEFT_BUTTON);
        engine.displayImage(fixture("green_4x3.svg"));
    }

    TrialFigures figures;
    for (int i = 0; i < count; ++i) {
        if (!StimoraProbe::loadImage(engine, fixture("green_4x3.svg"))) {
            throw std::runtime_error("the stimulus did not load");
        }
        const auto start = Clock::now();
        StimoraProbe::renderOnce(engine);
        figures.presents.push_back(millisecondsSince(start));
    }
    engine.displayColor(255, 255, 255, 255);

    for (int i = 0; i < count; ++i) {
        const std::uint32_t foreperiod = 150 + static_cast<std::uint32_t>(i % 10) * 37;
        const std::uint32_t reaction = 80 + static_cast<std::uint32_t>(i * 53 % 250);
        engine.setBackgroundColor(255, 255, 255, 255);
        hand.pressButton(test_support::LEFT_BUTTON);
        waitForLeft(true);
        // The release is injected at a tick well after the stimulus, not on seeing it: a
        // patient polling the screen would load the X server during the very present that the
        // foreperiod error is made of.
        test_support::InputScript patient(session.server.display());
        const std::uint32_t begin = SDL_GetTicks();
        std::int64_t injected_us = 0;
        patient.at(begin + START_IMAGE_MS + PREPARATION_MARGIN_MS + foreperiod + reaction,
                   [&injected_us](test_support::XInput& patients_hand) {
                       injected_us = engine_clock::now_us();
                       patients_hand.releaseButton(test_support::LEFT_BUTTON);
                   });
        patient.start();
        const int code =
            engine.executeOneTest(foreperiod, 3000, fixture("green_4x3.svg"), fixture("red_4x3.svg"), START_IMAGE_MS);
        patient.finish();
        waitForLeft(false);
        if (code != 0) {
            figures.other_codes.push_back(code);
            continue;
        }
        // All on the engine's microsecond clock: the true delay is the injection's moment
        // minus the stimulus's onset.
        const std::int64_t stimulus = StimoraProbe::stimulusUs(engine);
        const std::int64_t press = StimoraProbe::pressUs(engine);
        figures.foreperiod_errors.push_back(static_cast<double>(stimulus - press - std::int64_t{foreperiod} * 1000) /
                                            1000.0);
        figures.response_errors.push_back(engine.responseTimeMS() -
                                          static_cast<double>(injected_us - stimulus) / 1000.0);
        figures.release_stamp_errors.push_back(static_cast<double>(StimoraProbe::releaseUs(engine) - injected_us));
    }
    return figures;
}

// Memory through a battery's course: announced slides shown one after the other, each for a
// moment in which the next ones are drawn and uploaded, and after every third a trial with a
// stimulus never shown before, its start image and then the release image. Figures: the
// peak resident memory, the allocator's retained bytes at the sampled peak, and what is
// resident after the last screen (MiB).
bench::Figures memoryThroughABattery(int width, int height) {
    constexpr int SLIDES = 36;
    constexpr int SLIDES_PER_TRIAL = 3;
    const bench::MemoryWatch watch;
    Session session(width, height);
    Stimora& engine = session.engine;
    test_support::XInput hand(session.server.display());
    hand.moveTo(0, 0);
    hand.moveTo(width / 2, height / 2);
    for (int i = 0; i < 3; ++i) {
        hand.pressButton(test_support::LEFT_BUTTON);
        hand.releaseButton(test_support::LEFT_BUTTON);
        engine.displayImage(fixture("green_4x3.svg"));
    }
    const SlideCopies slides(SLIDES);
    const SlideCopies stimuli(SLIDES / SLIDES_PER_TRIAL, "green_4x3.svg");
    // More than the stimulus's rasterisation at either size takes.
    const std::uint32_t margin_ms = width > 1920 ? 1500 : PREPARATION_MARGIN_MS;
    engine.prepareSlides(slides.paths);
    for (int i = 0; i < SLIDES; ++i) {
        engine.displayImageFor(slides.paths[static_cast<std::size_t>(i)], 300);
        if ((i + 1) % SLIDES_PER_TRIAL != 0) {
            continue;
        }
        hand.pressButton(test_support::LEFT_BUTTON);
        waitForLeft(true);
        test_support::InputScript patient(session.server.display());
        patient.at(SDL_GetTicks() + START_IMAGE_MS + margin_ms + 100 + 150, test_support::releaseLeft());
        patient.start();
        engine.executeOneTest(100, 1000, stimuli.paths[static_cast<std::size_t>(i / SLIDES_PER_TRIAL)],
                              fixture("red_4x3.svg"), START_IMAGE_MS);
        patient.finish();
        waitForLeft(false);
        engine.displayImageUntilUnClicked(fixture("blue_16x9.svg"), 0);
    }
    const double resident_at_end = bench::memoryNow().resident_mib;
    return {{bench::peakResidentMiB()}, {watch.atPeak().retained_mib}, {resident_at_end}};
}

// `runs` sessions of memoryThroughABattery at each size, as a table of its own.
void memoryTable(int runs) {
    struct Size {
        int width;
        int height;
        std::string name;
    };
    const Size sizes[] = {{1920, 1080, "1920x1080"}, {3840, 2160, "3840x2160"}};
    const bench::Table table("memory through a battery (MiB)", 52);
    for (const Size& size : sizes) {
        std::vector<double> peaks;
        std::vector<double> retained;
        std::vector<double> at_end;
        for (int run = 0; run < runs; ++run) {
            const bench::Figures figures = bench::inChildProcess(
                "engine_timing", [&size] { return memoryThroughABattery(size.width, size.height); });
            peaks.push_back(figures.at(0).at(0));
            retained.push_back(figures.at(1).at(0));
            at_end.push_back(figures.at(2).at(0));
        }
        table.row("peak resident memory, " + size.name, peaks);
        table.row("allocator's retained bytes at the peak, " + size.name, retained);
        table.row("resident after the last screen, " + size.name, at_end);
    }
}

} // namespace

int main(int argc, char** argv) {
    const bool memory_only = argc > 1 && std::string(argv[1]) == "--memory";
    const int count_at = memory_only ? 2 : 1;
    const int count = argc > count_at ? std::atoi(argv[count_at]) : (memory_only ? 3 : 200);
    if (count < 1) {
        std::fprintf(stderr, "usage: engine_timing [trials] | engine_timing --memory [runs]\n");
        return 2;
    }
    using bench::Figures;
    const auto session = [](const std::function<Figures()>& measure) {
        return bench::inChildProcess("engine_timing", measure);
    };
    try {
        if (memory_only) {
            memoryTable(count);
            return 0;
        }
        const Figures loads_hd = session([] { return Figures{slideLoads(1920, 1080, 20)}; });
        const Figures loads_uhd = session([] { return Figures{slideLoads(3840, 2160, 20)}; });
        struct ClickRun {
            const char* name;
            int width;
            int height;
            int count;
            Following following;
        };
        const ClickRun click_runs[] = {
            {"click to next slide, new slide, 1920x1080", 1920, 1080, 20, Following::New},
            {"click to next slide, new slide announced, 1920x1080", 1920, 1080, 20, Following::Announced},
            {"click to next slide, slide shown before, 1920x1080", 1920, 1080, 20, Following::ShownBefore},
            {"click to next slide, new slide, 3840x2160", 3840, 2160, 12, Following::New},
            {"click to next slide, new slide announced, 3840x2160", 3840, 2160, 12, Following::Announced},
            {"click to next slide, slide shown before, 3840x2160", 3840, 2160, 12, Following::ShownBefore},
        };
        std::vector<Figures> clicks;
        for (const ClickRun& run : click_runs) {
            clicks.push_back(
                session([&run] { return Figures{clickToSlide(run.width, run.height, run.count, run.following)}; }));
        }
        const Figures figures = session([count] {
            const TrialFigures trial = trials(count);
            return Figures{trial.presents, trial.foreperiod_errors, trial.response_errors,
                           std::vector<double>(trial.other_codes.begin(), trial.other_codes.end()),
                           trial.release_stamp_errors};
        });
        const std::vector<double>& other_codes = figures.at(3);
        const bench::Table table("measure (milliseconds)", 52);
        table.row("slide load, first showing, 1920x1080", loads_hd.at(0));
        table.row("slide load, first showing, 3840x2160", loads_uhd.at(0));
        for (std::size_t i = 0; i < clicks.size(); ++i) {
            table.row(click_runs[i].name, clicks[i].at(0));
        }
        table.row("one present of a full-screen texture, 1920x1080", figures.at(0));
        table.row("foreperiod error: stimulus - press - twait_before", figures.at(1));
        table.row("response-time error: record (whole ms) - true delay", figures.at(2));
        const bench::Table microseconds("measure (microseconds)", 52);
        microseconds.row("response-time error: release stamp - injection", figures.at(4));
        if (!other_codes.empty()) {
            std::printf("\n%zu trial(s) did not end GOOD and were left out; codes:", other_codes.size());
            for (const double code : other_codes) {
                std::printf(" %d", static_cast<int>(code));
            }
            std::printf("\n");
        }
        memoryTable(3);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "engine_timing: %s\n", error.what());
        return 1;
    }
}
