#pragma once
// A patient who takes a whole battery in the engine's window: it reads the screen code of a
// marked installation (MarkedInstallation.h) to know which slide or picture is shown, and
// answers with the left mouse button and the Escape key through XTest, as a person would.
// It follows the battery by its slides (titles, "faireunessai", the instructions that name
// the targets), so a behaviour can answer each trial rightly or wrongly, early or not at
// all, and press Escape at any slide or click slide with any quit-screen choice.
//
// It runs on a thread of its own and keeps its own clock, so the engine may run in the same
// process or in another one.
//
// A screen is a code that appears while the patient looks. The test's X server keeps no pixels
// per window: what a closed window drew stays on screen until the window beneath paints over
// it (the operator window may do so late on a busy machine), and a new window shows what lay
// under it until its first frame. So the code on screen when the patient begins to look may be
// a closed window's, from an earlier battery. The screen changes only when something paints
// it: a code seen to appear has been drawn by the engine since the patient began to look.

#include "tests/support/MarkedInstallation.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

// Where the patient is in the battery.
struct Moment {
    std::string phase;  // the record key the phase fills: "prealable", "apprentissageA", "testA", ...
    int attempt = 0;    // learning attempt, from 0 (0 outside learning phases)
    int trial = -1;     // trial within the attempt or the test, from 0; -1 on a slide
    std::string screen; // the file shown, relative to Images/ ("slides/clic.svg")
    int occurrence = 0; // how often this screen was seen before at this same moment
};

// How the patient answers one trial. Right: releases for a target, holds for any other
// picture; Wrong: the opposite; Early: releases `delay_ms` after the screen turned white,
// before any picture.
struct Response {
    enum Kind { Right, Wrong, Early };
    Kind kind = Right;
    std::uint32_t delay_ms = 250; // a release's delay after the picture (or the white) was seen
};

enum class QuitChoice { Reprendre, Accueil, Quitter };

struct Behaviour {
    // Called on the click slide of every trial (trial >= 0); by default every answer is right.
    std::function<Response(const Moment&)> respond;
    // Called on every slide and click slide: a choice makes the patient release Escape there
    // and pick that button on the quit screen. By default the patient never does.
    std::function<std::optional<QuitChoice>(const Moment&)> escape;
};

// One trial as the patient played it.
struct TrialPlayed {
    std::string phase;
    int attempt = 0;
    int trial = 0;
    std::string picture; // relative to Images/; empty when released before any picture
    bool target = false;
    Response::Kind kind = Response::Right;
    bool released = false; // released while the picture showed
    // From the first sight of the picture to the release, in milliseconds, as done.
    double delay_ms = -1;
};

struct PatientLog {
    std::vector<std::string> screens; // every marked screen seen, in order
    std::vector<TrialPlayed> trials;  // every trial run to its end (not those left by Escape)
    int clicks_repeated = 0;          // button clicks made again after changing nothing
};

struct ScreenGeometry {
    int width;
    int height;
};

class SimulatedPatient {
public:
    // `images` is the installation's "Images/" folder (buttons are read for their sizes);
    // `on_failure` runs on the patient's thread when it cannot go on (an unexpected screen,
    // a screen that never changes), so the test can end the battery.
    SimulatedPatient(std::string display, ScreenGeometry screen, const ScreenCodes& codes,
                     const std::filesystem::path& images, Behaviour behaviour, std::function<void()> on_failure);
    ~SimulatedPatient();
    SimulatedPatient(const SimulatedPatient&) = delete;
    SimulatedPatient& operator=(const SimulatedPatient&) = delete;

    // Returns once the patient has looked at the screen a first time: start it before the
    // battery, so that the battery's first screen comes after that look. A patient that has
    // started already goes on looking.
    void start();
    // Stops the patient (releasing a held button) and returns what it did; rethrows what
    // made it fail.
    PatientLog finish();

    // Where the patient clicks each button of the quit screen and the next button.
    struct Point {
        int x;
        int y;
    };

private:
    class Player;

    std::string display_;
    ScreenGeometry screen_;
    const ScreenCodes& codes_;
    Behaviour behaviour_;
    std::function<void()> on_failure_;
    Point next_button_{};
    std::map<QuitChoice, Point> quit_buttons_;
    PatientLog log_;
    std::exception_ptr failure_;
    std::atomic<bool> looking_{false};
    std::jthread thread_;
};

// The n-th of a series of release delays from 100 to 299 ms that changes by 99 ms or more
// from one to the next, so that a response time stored against the wrong trial shows.
std::uint32_t varied_delay(int n);

// Whether the picture (relative to Images/) asks for a release in that phase, given the
// targets the instructions named: B's colour initial, C's type and colour initials.
bool is_target(const std::string& phase, const std::string& picture, const std::string& b_colour,
               const std::string& c_kind);

} // namespace test_support
