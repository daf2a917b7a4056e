#include "tests/support/SimulatedPatient.h"

#include "tests/support/ChildProcess.h"

#include <X11/keysym.h>
// The engine sizes its buttons with rsvg_handle_get_dimensions, deprecated in librsvg 2.52:
// the patient measures them the same way.
#define RSVG_DISABLE_DEPRECATION_WARNINGS
#include <librsvg/rsvg.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "owners/glib_owners.h"
#include "owners/rsvg_owners.h"

namespace fs = std::filesystem;

namespace test_support {
namespace {

using Clock = std::chrono::steady_clock;

// A slide waits at most an hour for its button; a patient that sees nothing new for this
// long has lost its way.
constexpr auto SCREEN_DEADLINE = std::chrono::seconds(60);
constexpr auto SCREEN_POLL = std::chrono::microseconds(200);
// Far longer than any slide takes to show, even on a busy machine.
constexpr auto CLICK_LOST = std::chrono::seconds(5);
constexpr Rgb WHITE{255, 255, 255};

// Raised inside the player when the test stops it: not a failure.
struct Stopped {};

struct Rect {
    int x, y, w, h;
};

// A button's drawn size as the engine computes it: its natural size, its width capped at
// `factor` times the window width, the aspect ratio kept.
Rect button_size(const fs::path& svg, int window_width, float factor) {
    GError* error = nullptr;
    const owner::Owned<RsvgHandle> handle = owner::adopt(rsvg_handle_new_from_file(svg.c_str(), &error));
    if (!handle) {
        const owner::Owned<GError> failure = owner::adopt(error);
        const std::string reason = failure ? failure->message : "unknown error";
        throw std::runtime_error("cannot read the button " + svg.string() + ": " + reason);
    }
    RsvgDimensionData natural{};
    rsvg_handle_get_dimensions(handle.get(), &natural);
    const auto cap = static_cast<int>(static_cast<float>(window_width) * factor);
    const float scale = std::min(1.0F, static_cast<float>(cap) / static_cast<float>(natural.width));
    return {0, 0, static_cast<int>(static_cast<float>(natural.width) * scale),
            static_cast<int>(static_cast<float>(natural.height) * scale)};
}

std::string stem(const std::string& file) { return fs::path(file).stem().string(); }

bool is_picture(const std::string& file) { return file.starts_with("Items_images_"); }

bool is_learning(const std::string& phase) { return phase.starts_with("apprentissage"); }

// The first two slides of a three-slide instruction go by themselves.
bool is_timed(const std::string& name) {
    for (const char* timed :
         {"cliquezacesignal1", "cliquezacesignal2", "relachezsignal1", "relachezsignal2", "DiapoTest16", "DiapoTest17"})
        if (name == timed)
            return true;
    for (const char* prefix : {"DiapoTest45_", "DiapoTest46_", "DiapoTest73_", "DiapoTest74_"})
        if (name.starts_with(prefix))
            return true;
    return false;
}

// The title slide that opens each phase.
std::optional<std::string> phase_opened_by(const std::string& name) {
    static const std::map<std::string, std::string> titles{
        {"DiapoTest9", "prealable"},       {"DiapoTest26", "apprentissageA"}, {"DiapoTest35", "testA"},
        {"DiapoTest39", "apprentissageB"}, {"DiapoTest62", "testB"},          {"DiapoTest67", "apprentissageC"},
        {"DiapoTest92", "testC"}};
    const auto found = titles.find(name);
    if (found == titles.end())
        return std::nullopt;
    return found->second;
}

char upper(char letter) { return static_cast<char>(std::toupper(static_cast<unsigned char>(letter))); }

double milliseconds(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

// Sleeps until shortly before `moment`, then spins, so an input lands on it.
void wait_until(Clock::time_point moment) {
    constexpr auto spin = std::chrono::milliseconds(2);
    for (;;) {
        const auto left = moment - Clock::now();
        if (left <= Clock::duration::zero())
            return;
        if (left > spin)
            std::this_thread::sleep_for(left - spin);
    }
}

} // namespace

std::uint32_t varied_delay(int n) { return static_cast<std::uint32_t>(100 + (101 * n) % 200); }

bool is_target(const std::string& phase, const std::string& picture, const std::string& b_colour,
               const std::string& c_kind) {
    const std::string kind = fs::path(picture).filename().string().substr(0, 2);
    if (phase.ends_with("B")) {
        if (b_colour.empty())
            throw std::runtime_error("a picture of test B came before any slide named its colour");
        return kind[1] == b_colour[0];
    }
    if (phase.ends_with("C")) {
        if (c_kind.empty())
            throw std::runtime_error("a picture of test C came before any slide named its target");
        return kind == c_kind;
    }
    return true;
}

// The patient's thread: what it sees, where it is, what its hand does.
class SimulatedPatient::Player {
public:
    Player(SimulatedPatient& patient, const std::stop_token& stop)
        : patient_(patient), stop_(stop),
          input_(patient.display_), centre_{patient.screen_.width / 2, patient.screen_.height / 2} {}

    ~Player() {
        if (holding_)
            input_.releaseButton(LEFT_BUTTON);
    }

    // `looking` is called once the screen as it was before the battery is known.
    void play(const std::function<void()>& looking) {
        last_colour_ = input_.screenPixel(CODE_X, CODE_Y);
        looking();
        bool first = true;
        while (!left_battery_) {
            const std::string file = next_screen();
            if (std::exchange(first, false))
                warm_up();
            on_screen(file);
        }
    }

private:
    // A window that has just appeared takes input once the window manager has made it full
    // screen and focused it. The first click on it goes to the window manager, and SDL gives
    // the mouse focus only to a window the pointer has entered: enter it, and spend that
    // click in the middle of the screen, where no screen reacts to it.
    void warm_up() {
        input_.moveTo(0, 0);
        input_.moveTo(centre_.x, centre_.y);
        wait_for([&] { return input_.fullScreenWindowFocused(); }, "the engine's window to cover the screen");
        for (int click = 0; click < 2; ++click) {
            input_.pressButton(LEFT_BUTTON);
            input_.releaseButton(LEFT_BUTTON);
        }
    }

    // Checks `done` again and again until it holds; gives up after a minute, or when the
    // test stops the patient.
    void wait_for(const std::function<bool()>& done, const std::string& what) {
        if (!test_support::wait_until([&] { return stop_.stop_requested() || done(); }, SCREEN_DEADLINE, SCREEN_POLL))
            throw std::runtime_error("waited a minute in vain for " + what);
        if (stop_.stop_requested())
            throw Stopped{};
    }

    // One look at the screen code. A button click after which the screen stayed the same
    // for seconds was lost on its way: it is made again.
    Rgb look() {
        const Rgb colour = input_.screenPixel(CODE_X, CODE_Y);
        seen_at_ = Clock::now();
        if (!(colour == last_colour_)) {
            unanswered_click_.reset();
        } else if (unanswered_click_ && seen_at_ - clicked_at_ > CLICK_LOST) {
            click(*unanswered_click_);
            ++patient_.log_.clicks_repeated;
        }
        return colour;
    }

    std::string last_screen() const {
        return patient_.log_.screens.empty() ? std::string("the start") : patient_.log_.screens.back();
    }

    // Waits for the screen code to change to a marked file and returns that file. Changes
    // through white or any unmarked colour count, so the same file shown twice with
    // something between is seen twice; the code on screen before the patient's first look
    // counts for nothing.
    std::string next_screen() {
        std::optional<std::string> file;
        wait_for(
            [&] {
                const Rgb colour = look();
                if (!(colour == last_colour_))
                    file = patient_.codes_.file_of(colour);
                last_colour_ = colour;
                return file.has_value();
            },
            "something new on screen after " + last_screen());
        patient_.log_.screens.push_back(*file);
        return *file;
    }

    // Waits until the screen leaves `colour`; returns the colour it shows then.
    Rgb leave(Rgb colour) {
        Rgb shown = colour;
        wait_for(
            [&] {
                shown = look();
                last_colour_ = shown;
                return !(shown == colour);
            },
            "the next step of a trial of " + phase_ + " after " + last_screen());
        return shown;
    }

    Moment moment(const std::string& file, int trial) {
        Moment here{phase_, std::max(attempt_, 0), trial, file, 0};
        here.occurrence = occurrences_[{phase_, here.attempt, trial, file}]++;
        return here;
    }

    std::optional<QuitChoice> escape_at(const Moment& here) const {
        if (!patient_.behaviour_.escape)
            return std::nullopt;
        return patient_.behaviour_.escape(here);
    }

    void on_screen(const std::string& file) {
        const std::string name = stem(file);
        if (is_picture(file))
            throw std::runtime_error("the picture " + file + " came outside a trial");
        if (name == "quit_confirmation")
            throw std::runtime_error("the quit screen came without Escape");
        if (name == "clic") {
            resumed_ = false;
            trial(file);
            return;
        }
        if (name == "stop") {
            if (!holding_)
                throw std::runtime_error("the release slide came while the button was free");
            release();
            return;
        }
        // After "Reprendre" the interrupted slide comes back: it opens nothing new.
        if (!std::exchange(resumed_, false))
            follow(name);
        const Moment here = moment(file, -1);
        if (const auto choice = escape_at(here)) {
            quit_screen(*choice);
            return;
        }
        if (is_timed(name))
            return;
        if (holding_)
            release(); // in the middle of the screen: no button is there
        click(patient_.next_button_);
    }

    // Phases, learning attempts and targets, as the slides announce them.
    void follow(const std::string& name) {
        if (const auto phase = phase_opened_by(name)) {
            phase_ = *phase;
            attempt_ = is_learning(phase_) ? -1 : 0;
            trial_ = 0;
        } else if (name == "faireunessai" && is_learning(phase_)) {
            ++attempt_;
            trial_ = 0;
        } else if (name.starts_with("DiapoTest40_")) {
            b_colour_ = name.substr(12, 1);
        } else if (name.size() == 11 && name.starts_with("b") && name.ends_with("consigne")) {
            b_colour_ = std::string(1, upper(name[1]));
        } else if (name.starts_with("DiapoTest68_")) {
            c_kind_ = {name[13], name[12]};
        } else if (name.size() == 12 && name.starts_with("c") && name.ends_with("consigne")) {
            c_kind_ = {upper(name[2]), upper(name[1])};
        }
    }

    void trial(const std::string& file) {
        const Moment here = moment(file, trial_);
        if (const auto choice = escape_at(here)) {
            quit_screen(*choice);
            return;
        }
        const Response response = patient_.behaviour_.respond ? patient_.behaviour_.respond(here) : default_response();
        input_.moveTo(centre_.x, centre_.y);
        input_.pressButton(LEFT_BUTTON);
        holding_ = true;

        TrialPlayed played{phase_, std::max(attempt_, 0), trial_, "", false, response.kind, false, -1};
        Rgb shown = leave(patient_.codes_.colour_of(file)); // the press was seen: white
        if (shown == WHITE) {
            if (response.kind == Response::Early) {
                wait_until(seen_at_ + std::chrono::milliseconds(response.delay_ms));
                release();
                finish_trial(played);
                return;
            }
            shown = leave(WHITE);
        }
        const auto picture = patient_.codes_.file_of(shown);
        if (!picture || !is_picture(*picture))
            throw std::runtime_error("no picture followed the press in trial " + std::to_string(trial_) + " of " +
                                     phase_);
        patient_.log_.screens.push_back(*picture);
        if (response.kind == Response::Early)
            throw std::runtime_error("the picture came before the early release of trial " + std::to_string(trial_) +
                                     " of " + phase_);
        const Clock::time_point sight = seen_at_;
        played.picture = *picture;
        played.target = is_target(phase_, *picture, b_colour_, c_kind_);
        if ((response.kind == Response::Right) == played.target) {
            wait_until(sight + std::chrono::milliseconds(response.delay_ms));
            const auto done = Clock::now();
            release();
            played.released = true;
            played.delay_ms = milliseconds(done - sight);
        }
        finish_trial(played);
    }

    void finish_trial(const TrialPlayed& played) {
        patient_.log_.trials.push_back(played);
        ++trial_;
    }

    Response default_response() { return {Response::Right, varied_delay(played_count_++)}; }

    void quit_screen(QuitChoice choice) {
        input_.tapKey(XK_Escape);
        const std::string file = next_screen();
        if (stem(file) != "quit_confirmation")
            throw std::runtime_error("Escape showed " + file + " instead of the quit screen");
        click(patient_.quit_buttons_.at(choice));
        if (choice == QuitChoice::Reprendre)
            resumed_ = true;
        else
            left_battery_ = true;
    }

    void click(Point point) {
        input_.moveTo(point.x, point.y);
        input_.pressButton(LEFT_BUTTON);
        input_.releaseButton(LEFT_BUTTON);
        unanswered_click_ = point;
        clicked_at_ = Clock::now();
    }

    void release() {
        input_.releaseButton(LEFT_BUTTON);
        holding_ = false;
    }

    SimulatedPatient& patient_;
    const std::stop_token& stop_;
    XInput input_;
    Point centre_;
    Rgb last_colour_{};
    Clock::time_point seen_at_;
    std::optional<Point> unanswered_click_;
    Clock::time_point clicked_at_;
    bool holding_ = false;
    bool resumed_ = false;
    bool left_battery_ = false;
    std::string phase_;
    int attempt_ = 0;
    int trial_ = 0;
    std::string b_colour_;
    std::string c_kind_;
    int played_count_ = 0;
    std::map<std::tuple<std::string, int, int, std::string>, int> occurrences_;
};

SimulatedPatient::SimulatedPatient(std::string display, ScreenGeometry screen, const ScreenCodes& codes,
                                   const fs::path& images, Behaviour behaviour, std::function<void()> on_failure)
    : display_(std::move(display)), screen_(screen), codes_(codes), behaviour_(std::move(behaviour)),
      on_failure_(std::move(on_failure)) {
    const int w = screen.width;
    const int h = screen.height;
    // Every next button ends 50 pixels from the right and bottom edges: click where all of
    // them lie, so the patient needs not know which one a slide carries.
    int left = 0;
    int top = 0;
    for (const char* button : {"next-blanc.svg", "next-bleu.svg", "next-dore.svg"}) {
        const Rect size = button_size(images / "buttons" / button, w, 1.0F);
        left = std::max(left, w - size.w - 50);
        top = std::max(top, h - size.h - 50);
    }
    next_button_ = {(left + w - 50) / 2, (top + h - 50) / 2};
    // The quit screen: home in the middle, resume on its left, quit on its right, each 100
    // pixels above the bottom edge.
    const Rect home = button_size(images / "buttons" / "accueil.svg", w, 0.25F);
    const Rect resume = button_size(images / "buttons" / "reprendre.svg", w, 0.25F);
    const Rect quit = button_size(images / "buttons" / "quitter.svg", w, 0.25F);
    const int home_x = w / 2 - home.w / 2;
    quit_buttons_[QuitChoice::Accueil] = {home_x + home.w / 2, h - 100 - home.h / 2};
    quit_buttons_[QuitChoice::Reprendre] = {home_x - 50 - resume.w / 2, h - 100 - resume.h / 2};
    quit_buttons_[QuitChoice::Quitter] = {home_x + home.w + 50 + quit.w / 2, h - 100 - quit.h / 2};
}

SimulatedPatient::~SimulatedPatient() {
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
    // A test that failed before it asked the patient what it did (the patient ended the
    // program) still shows why the patient gave up.
    if (failure_) {
        try {
            std::rethrow_exception(failure_);
        } catch (const std::exception& failure) {
            std::cerr << "The simulated patient gave up: " << failure.what() << "\n";
        } catch (...) {
            std::cerr << "The simulated patient gave up\n";
        }
    }
}

void SimulatedPatient::start() {
    if (thread_.joinable())
        return;
    thread_ = std::jthread([this](std::stop_token stop) {
        const auto looking = [this] {
            looking_ = true;
            looking_.notify_all();
        };
        try {
            // The engine spins at raised priority: without the same, the patient's input
            // would land late on a busy machine (failure to raise is harmless).
            setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), -20);
            Player player(*this, stop);
            player.play(looking);
        } catch (const Stopped&) {
        } catch (...) {
            failure_ = std::current_exception();
            if (on_failure_)
                on_failure_();
        }
        looking(); // a patient that could not look lets the test go on to its failure
    });
    looking_.wait(false);
}

PatientLog SimulatedPatient::finish() {
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
    if (failure_)
        std::rethrow_exception(std::exchange(failure_, nullptr));
    return log_;
}

} // namespace test_support
