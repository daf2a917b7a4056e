// The whole program's figures, each in an Xvfb server of its own at 1920x1080:
// - a whole battery through the test runner and the engine's window, played by the
//   simulated patient through XTest, once with the battery's slides announced to the engine
//   and once without: the process's peak resident memory and the allocator's retained
//   bytes at that peak, the battery's length, and every response time against the delay the
//   patient waited between its first sight of the picture and its release;
// - start-up: from starting `velorin` to its window on screen;
// - `velorin` itself, its window driven as the end-to-end tests drive it, a clinician
//   registering a patient who then takes a whole battery in the engine's window: the
//   program's peak resident memory, and its private dirty and anonymous memory at the
//   sampled peak (its allocator's retained bytes cannot be read from outside the process).
// With --protocol-settings, only the length of one battery played with the protocol's own
// settings instead of shortened ones: the time a patient who reads no slide would take, the
// floor of the duration the patient is told.
// Prints a table; the figures are for reading, nothing here fails on speed.
//
//   whole_program [start-ups [batteries]]      (default 5 start-ups, 1 battery of each kind)
//   whole_program --protocol-settings

#include "bench/figures.h"
#include "tests/e2e/ProgramUnderTest.h"
#include "tests/e2e/Registration.h"
#include "tests/support/MarkedInstallation.h"
#include "tests/support/RecordCheck.h"
#include "tests/support/SimulatedPatient.h"
#include "tests/support/XvfbServer.h"
#include "tests/support/test_helpers.h"
#include "velorin_core/Categories.h"
#include "velorin_core/Prealable.h"
#include "velorin_core/TestRunner.h"
#include "velorin_core/constants.h"
#include "velorin_core/termination.h"
#include "velorin_stimora/StimoraEngine.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int WIDTH = 1920;
constexpr int HEIGHT = 1080;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct BatteryFigures {
    double peak_rss_mib = 0;
    double retained_mib = 0; // the allocator's retained bytes at the sampled peak
    double seconds = 0;
    std::vector<double> trep_errors;
    std::size_t faults = 0;
    std::size_t instruction_slides = 0; // title and instruction slides shown, each time
};

// The engine as it was before batteries announced their slides: every announcement is
// ignored, so each slide is drawn when it is first asked for.
class Unannounced final : public Engine {
public:
    bool init() override { return engine->init(); }
    void cleanup() override { engine->cleanup(); }
    DisplayCheck checkDisplay() override { return engine->checkDisplay(); }
    void prepareSlides(const std::vector<std::string>&) override {}
    void setBackgroundColor(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t alpha) override {
        engine->setBackgroundColor(r, g, b, alpha);
    }
    int executeOneTest(std::uint32_t twait_before, std::uint32_t twait_after, const std::string& image_path,
                       const std::string& start_image_path, std::uint32_t start_image_time) override {
        return engine->executeOneTest(twait_before, twait_after, image_path, start_image_path, start_image_time);
    }
    std::int32_t responseTimeMS() const override { return engine->responseTimeMS(); }
    int displayImageFor(const std::string& image_path, std::uint32_t time) override {
        return engine->displayImageFor(image_path, time);
    }
    int displayUntilButtonClicked(const std::string& image_path, const std::string& button_path,
                                  std::uint32_t timeout_ms) override {
        return engine->displayUntilButtonClicked(image_path, button_path, timeout_ms);
    }
    int displayImageUntilUnClicked(const std::string& image_path, std::uint32_t timeout_ms) override {
        return engine->displayImageUntilUnClicked(image_path, timeout_ms);
    }
    int displayQuitConfirmation(const std::string& image_path, const std::string& button_ok_path,
                                const std::string& button_cancel_path, const std::string& button_quit_path) override {
        return engine->displayQuitConfirmation(image_path, button_ok_path, button_cancel_path, button_quit_path);
    }

private:
    std::unique_ptr<Engine> engine = StimoraEngine::create();
};

// Where a battery's record differs from what the patient did, on standard error.
void reportFaults(const e2e::Comparison& comparison) {
    for (const std::string& fault : comparison.faults) {
        std::fprintf(stderr, "whole_program: %s\n", fault.c_str());
    }
}

// Runs in a process of its own: the peak memory is this process's.
BatteryFigures battery(const EngineFactory& make_engine, const nlohmann::ordered_json& settings) {
    const bench::MemoryWatch memory;
    const test_support::XvfbServer server(WIDTH, HEIGHT);
    const test_helpers::TempDir folder;
    const test_support::MarkedInstallation installation(VELORIN_BUILT_ROOT, folder / "root", settings);
    setenv("DISPLAY", server.display().c_str(), 1);
    setenv("VELORIN_ROOT", installation.root().c_str(), 1);
    constants::load(installation.protocol_dir());
    Categories::load_catalogues();
    Prealable::load();

    TestRunner runner(folder / "data", "bench", make_engine);
    runner.prepare_patient({{"clinicien", "dr.bench@cabinet.example"},
                            {"nom", "BENCH"},
                            {"prenom", "Hélène"},
                            {"date_naissance", "03/1984"},
                            {"mode", "presentiel"},
                            {"version", "expert-v1"}});
    test_support::SimulatedPatient patient(server.display(), {WIDTH, HEIGHT}, installation.codes(),
                                           installation.protocol_dir() / "Images", {}, [] {
                                               termination::request(SIGTERM);
                                               StimoraEngine::interrupt();
                                           });
    patient.start();
    const auto start = Clock::now();
    runner.start_test();
    BatteryFigures figures;
    figures.seconds = millisecondsSince(start) / 1000;
    const test_support::PatientLog log = patient.finish();
    figures.instruction_slides =
        static_cast<std::size_t>(std::count_if(log.screens.begin(), log.screens.end(), [](const std::string& screen) {
            return screen.starts_with("slides/DiapoTest") || screen.find("consigne") != std::string::npos;
        }));
    const e2e::Comparison comparison =
        e2e::compare(*runner.record(), log, (installation.protocol_dir() / "Images").string() + "/");
    reportFaults(comparison);
    figures.trep_errors = comparison.trep_errors;
    figures.faults = comparison.faults.size();
    figures.peak_rss_mib = bench::peakResidentMiB();
    figures.retained_mib = memory.atPeak().retained_mib;
    return figures;
}

XErrorHandler default_x_error_handler = nullptr;

// A window the window manager listed a moment ago may be gone when it is asked about (the
// window of the start-up before): for the search that is a window not shown, not a failure.
int ignoreVanishedWindows(Display* display, XErrorEvent* error) {
    return error->error_code == BadWindow ? 0 : default_x_error_handler(display, error);
}

// A top-level window of process `pid` that is on screen, as the window manager lists them.
bool windowShown(Display* display, pid_t pid) {
    const Atom client_list = XInternAtom(display, "_NET_CLIENT_LIST", False);
    const Atom wm_pid = XInternAtom(display, "_NET_WM_PID", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long left = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, DefaultRootWindow(display), client_list, 0, 1024, False, XA_WINDOW, &type, &format,
                           &count, &left, &data) != Success ||
        data == nullptr) {
        return false;
    }
    bool shown = false;
    const auto* windows = reinterpret_cast<const Window*>(data);
    for (unsigned long i = 0; i < count && !shown; ++i) {
        unsigned char* owner = nullptr;
        unsigned long owners = 0;
        if (XGetWindowProperty(display, windows[i], wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &owners, &left,
                               &owner) == Success &&
            owner != nullptr) {
            XWindowAttributes attributes{};
            shown = owners == 1 && static_cast<pid_t>(*reinterpret_cast<const unsigned long*>(owner)) == pid &&
                    XGetWindowAttributes(display, windows[i], &attributes) != 0 && attributes.map_state == IsViewable;
            XFree(owner);
        }
    }
    XFree(data);
    return shown;
}

// The most resident memory process `pid` has had so far (its VmHWM), in MiB; 0 when it
// cannot be read.
double peakResidentOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) {
            return std::stod(line.substr(6)) / 1024; // kibibytes
        }
    }
    return 0;
}

// A process's memory from its smaps_rollup, in MiB.
struct ProcessMemory {
    double resident = 0;
    double private_dirty = 0;
    double anonymous = 0;
};

ProcessMemory memoryOf(pid_t pid) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    ProcessMemory memory;
    for (std::string line; std::getline(rollup, line);) {
        for (const auto& [field, value] :
             {std::pair{"Rss:", &memory.resident}, std::pair{"Private_Dirty:", &memory.private_dirty},
              std::pair{"Anonymous:", &memory.anonymous}}) {
            if (line.starts_with(field)) {
                *value = std::stod(line.substr(std::strlen(field))) / 1024; // kibibytes
            }
        }
    }
    return memory;
}

// Samples memoryOf(pid) every few milliseconds on a thread of its own while it lives,
// keeping the sample with the most resident memory.
class ProcessMemoryWatch {
public:
    explicit ProcessMemoryWatch(pid_t pid)
        : sampler([this, pid] {
              while (!stopping) {
                  const ProcessMemory now = memoryOf(pid);
                  {
                      const std::lock_guard lock(mutex);
                      if (now.resident > peak.resident) {
                          peak = now;
                      }
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          }) {}
    ~ProcessMemoryWatch() {
        stopping = true;
        sampler.join();
    }
    ProcessMemoryWatch(const ProcessMemoryWatch&) = delete;
    ProcessMemoryWatch& operator=(const ProcessMemoryWatch&) = delete;
    ProcessMemory atPeak() const {
        const std::lock_guard lock(mutex);
        return peak;
    }

private:
    mutable std::mutex mutex;
    ProcessMemory peak;
    std::atomic<bool> stopping{false};
    std::thread sampler;
};

// The registration pages filled as a clinician fills them, for a patient taking the test in
// person, up to the page that starts the battery.
void registerPatient(e2e::WindowControl& window) {
    e2e::register_patient(window, {.nom = "bench", .clinician_email = "dr.bench@cabinet.example"});
    window.activate("confirm_clinicien");
}

// `velorin` through a whole battery with its window, as a clinician's installation runs it:
// its peak resident memory (VmHWM), then its resident, private dirty and anonymous memory at
// the sampled peak, the battery's length, and the places where its record differs from what
// the patient did.
bench::Figures programBattery() {
    const test_support::XvfbServer server(WIDTH, HEIGHT);
    const test_helpers::TempDir folder;
    const test_support::MarkedInstallation installation(VELORIN_BUILT_ROOT, folder / "root",
                                                        test_support::short_settings());
    setenv("VELORIN_ROOT", installation.root().c_str(), 1);
    // A configuration whose mail account is never used: no result is sent here. The
    // account's password is read from standard input, as the set-up tool asks for it.
    const std::filesystem::path configuration = folder / "cabinet.velorin_config";
    const test_helpers::ProcessResult setup = test_helpers::run_process(
        {VELORIN_SETUP_TOOL, "--clinicien", "dr.bench@cabinet.example", "--lang", "fr", "--smtp-server", "127.0.0.1",
         "--smtp-port", "465", "--login", "bench@cabinet.example", configuration.string()},
        std::string("unused\n"));
    if (setup.exit_code != 0) {
        throw std::runtime_error("velorin-setup failed: " + setup.err);
    }
    e2e::ProgramUnderTest program({folder / "home", {}, {configuration.string()}, {{"DISPLAY", server.display()}}});
    const ProcessMemoryWatch memory(program.pid());
    registerPatient(program.window());
    test_support::SimulatedPatient patient(server.display(), {WIDTH, HEIGHT}, installation.codes(),
                                           installation.protocol_dir() / "Images", {},
                                           [pid = program.pid()] { kill(pid, SIGTERM); });
    const auto start = Clock::now();
    const test_support::PatientLog log = program.take_battery("display_id_patient_start", patient);
    const double seconds = millisecondsSince(start) / 1000;
    const double peak = peakResidentOf(program.pid());
    const ProcessMemory at_peak = memory.atPeak();
    const nlohmann::ordered_json record = program.window().record();
    if (record.is_null() || !record.contains("testC")) {
        throw std::runtime_error("the battery did not run to its end; the program wrote:\n" + program.output());
    }
    const e2e::Comparison comparison =
        e2e::compare(record, log, (installation.protocol_dir() / "Images").string() + "/");
    reportFaults(comparison);
    return {{peak},
            {at_peak.resident},
            {at_peak.private_dirty},
            {at_peak.anonymous},
            {seconds},
            {static_cast<double>(comparison.faults.size())}};
}

// From starting the program, in a home folder of its own, to its window on screen; then
// the program's peak resident memory with its window up, before any battery.
bench::Figures startUps(int count) {
    const test_support::XvfbServer server(WIDTH, HEIGHT);
    Display* display = XOpenDisplay(server.display().c_str());
    if (display == nullptr) {
        throw std::runtime_error("cannot open " + server.display());
    }
    default_x_error_handler = XSetErrorHandler(ignoreVanishedWindows);
    std::vector<double> times;
    std::vector<double> peaks;
    for (int i = 0; i < count; ++i) {
        const test_helpers::TempDir home;
        std::vector<std::string> variables;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string variable = *entry;
            if (!variable.starts_with("DISPLAY=") && !variable.starts_with("HOME=") &&
                !variable.starts_with("XDG_DATA_HOME=") && !variable.starts_with("VELORIN_ROOT=")) {
                variables.push_back(variable);
            }
        }
        variables.push_back("DISPLAY=" + server.display());
        variables.push_back("HOME=" + home.path().string());
        variables.push_back("XDG_DATA_HOME=" + (home / "data").string());
        variables.push_back("NO_AT_BRIDGE=1");
        std::vector<char*> envp;
        for (std::string& variable : variables) {
            envp.push_back(variable.data());
        }
        envp.push_back(nullptr);
        std::string program = VELORIN_PROGRAM;
        char* argv[] = {program.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        const auto start = Clock::now();
        const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            throw std::runtime_error(std::string("cannot start velorin: ") + std::strerror(spawned));
        }
        while (!windowShown(display, pid)) {
            if (millisecondsSince(start) > 30000 || waitpid(pid, nullptr, WNOHANG) == pid) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
                throw std::runtime_error("velorin showed no window within 30 s");
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        times.push_back(millisecondsSince(start));
        peaks.push_back(peakResidentOf(pid));
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    XCloseDisplay(display);
    return {times, peaks};
}

// One battery with the settings the program ships: how long the patient's part lasts when
// no slide is read.
int protocolLength() {
    const nlohmann::ordered_json settings = nlohmann::ordered_json::parse(
        test_helpers::read_file(std::filesystem::path(VELORIN_BUILT_ROOT) / "velorin_core" / "config.json"));
    const bench::Figures played = bench::inChildProcess("whole_program", [&settings] {
        const BatteryFigures figures = battery(StimoraEngine::create, settings);
        return bench::Figures{{figures.seconds}, {static_cast<double>(figures.instruction_slides)}};
    });
    const bench::Table table("measure", 66);
    table.row("length of the battery, protocol's own settings (s)", played.at(0));
    table.row("instruction and title slides shown", played.at(1));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const bool protocol_settings = argc > 1 && std::string(argv[1]) == "--protocol-settings";
    const int count = argc > 1 && !protocol_settings ? std::atoi(argv[1]) : 5;
    const int batteries = argc > 2 && !protocol_settings ? std::atoi(argv[2]) : 1;
    if (count < 1 || batteries < 1) {
        std::fprintf(stderr, "usage: whole_program [start-ups [batteries]] | whole_program --protocol-settings\n");
        return 2;
    }
    try {
        if (protocol_settings) {
            return protocolLength();
        }
        using bench::Figures;
        // `batteries` batteries, each in a process of its own; their series laid end to end.
        const auto play = [batteries](const EngineFactory& make_engine) {
            Figures all(5);
            for (int i = 0; i < batteries; ++i) {
                const Figures one = bench::inChildProcess("whole_program", [&make_engine] {
                    const BatteryFigures figures = battery(make_engine, test_support::short_settings());
                    return Figures{{figures.peak_rss_mib},
                                   {figures.retained_mib},
                                   {figures.seconds},
                                   figures.trep_errors,
                                   {static_cast<double>(figures.faults)}};
                });
                for (std::size_t series = 0; series < all.size(); ++series) {
                    all[series].insert(all[series].end(), one.at(series).begin(), one.at(series).end());
                }
            }
            return all;
        };
        const Figures unannounced = play([] { return std::make_unique<Unannounced>(); });
        const Figures announced = play(StimoraEngine::create);
        const Figures started = bench::inChildProcess("whole_program", [count] { return startUps(count); });
        Figures program(6);
        for (int i = 0; i < batteries; ++i) {
            const Figures one = bench::inChildProcess("whole_program", programBattery);
            for (std::size_t series = 0; series < program.size(); ++series) {
                program[series].push_back(one.at(series).at(0));
            }
        }
        const bench::Table table("measure", 72);
        for (const auto& [name, played] :
             {std::pair{"not announced", &unannounced}, std::pair{"announced", &announced}}) {
            const std::string battery = std::string(", ") + name;
            table.row("peak resident memory of a battery, 1920x1080 (MiB)" + battery, played->at(0));
            table.row("allocator's retained bytes at the peak (MiB)" + battery, played->at(1));
            table.row("length of the battery (s)" + battery, played->at(2));
            table.row("response time - patient's delay (ms)" + battery, played->at(3));
        }
        table.row("start-up to the window (ms)", started.at(0));
        table.row("peak resident memory of velorin at its window, no battery (MiB)", started.at(1));
        table.row("peak resident memory of velorin through a battery, 1920x1080 (MiB)", program.at(0));
        table.row("velorin at the sampled peak: resident (MiB)", program.at(1));
        table.row("velorin at the sampled peak: private dirty (MiB)", program.at(2));
        table.row("velorin at the sampled peak: anonymous (MiB)", program.at(3));
        table.row("length of velorin's battery (s)", program.at(4));
        for (const auto& [name, faults] :
             {std::pair{"with slides not announced", unannounced.at(4)},
              std::pair{"with slides announced", announced.at(4)}, std::pair{"of velorin", program.at(5)}}) {
            const double places = std::accumulate(faults.begin(), faults.end(), 0.0);
            if (places > 0) {
                std::printf("\nthe records of the batteries %s differ from what the patient did in %.0f "
                            "place(s)\n",
                            name, places);
            }
        }
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "whole_program: %s\n", error.what());
        return 1;
    }
}
