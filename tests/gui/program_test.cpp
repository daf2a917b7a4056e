// The program itself, run as a user runs it: its command line, the first run without a
// display, start-up failures before and inside the window, termination signals at any moment
// of start-up, while the window waits, during a battery with the real engine and during a
// send, and the safe ending of other copies. In the test program: a termination just before
// the main loop's first turn.

#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "tests/gui/WindowTest.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/SmtpTestServer.h"
#include "tests/support/XInput.h"
#include "tests/support/XvfbServer.h"
#include "tests/support/test_helpers.h"
#include "velorin_core/TestRunner.h"
#include "velorin_core/termination.h"
#include "velorin_gui/interface.h"
#include "velorin_gui/outbox.h"
#include "velorin_store/config.h"
#include "velorin_store/mailing.h"
#include "velorin_store/other_copies.h"

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using test_helpers::read_file;
using test_helpers::run_process;
using test_helpers::write_file;
using window_test::configuration;

// Run once by the next g_main_loop_run, between the loop's making and its first turn.
static std::function<void()> before_next_loop_runs;

// The window's code linked into this test program calls this g_main_loop_run, which hands
// over to GLib's own.
extern "C" void g_main_loop_run(GMainLoop* loop) {
    static const auto glib_run = reinterpret_cast<void (*)(GMainLoop*)>(dlsym(RTLD_NEXT, "g_main_loop_run"));
    if (before_next_loop_runs)
        std::exchange(before_next_loop_runs, nullptr)();
    glib_run(loop);
}

namespace {

using namespace std::chrono_literals;
const std::string PROGRAM = VELORIN_PROGRAM;
// The window's page background: the operator window is up when the screen shows it.
constexpr test_support::Rgb PAGE_BACKGROUND{0xFA, 0xF7, 0xF1};

// The program running in the background, ended by the kernel if the test dies first.
std::unique_ptr<test_support::ChildProcess> start_program(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{PROGRAM};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return std::make_unique<test_support::ChildProcess>(test_support::Launch(argv));
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The last entry of a log: from its last line that starts with a level name to the end.
std::string last_entry(const std::string& log) {
    const std::vector<std::string> lines = lines_of(log);
    std::string entry;
    for (const std::string& line : lines) {
        const bool starts_entry = line.starts_with("DEBUG: ") || line.starts_with("INFO: ") ||
                                  line.starts_with("WARNING: ") || line.starts_with("ERROR: ") ||
                                  line.starts_with("CRITICAL: ");
        entry = starts_entry ? line : entry + "\n" + line;
    }
    return entry;
}

// The local time of a log entry ("INFO: 2026-12-15 14:03:53,103 ...").
std::chrono::system_clock::time_point entry_time(const std::string& entry) {
    std::tm local{};
    std::istringstream in(entry.substr(entry.find(": ") + 2));
    in >> std::get_time(&local, "%Y-%m-%d %H:%M:%S");
    char comma = 0;
    int millis = 0;
    in >> comma >> millis;
    if (in.fail() || comma != ',')
        throw std::runtime_error("no time in the log entry: " + entry);
    local.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&local)) + std::chrono::milliseconds(millis);
}

// The processor time a running program has used so far, all its threads together; nothing
// once it has been waited for.
std::optional<std::chrono::milliseconds> processor_time(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat))
        return std::nullopt;
    // The fields after the command's name, which is in parentheses, start with the third; the
    // user and system times are the 14th and 15th, in clock ticks.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string skipped;
    for (int field = 3; field < 14; ++field)
        fields >> skipped;
    long long user = 0;
    long long system = 0;
    fields >> user >> system;
    if (!fields)
        return std::nullopt;
    return std::chrono::milliseconds((user + system) * 1000 / ::sysconf(_SC_CLK_TCK));
}

class Program : public StoreTest {
protected:
    fs::path log_file() const { return data_dir() / "velorin.log"; }
    std::string log() const { return read_file(log_file()); }
    fs::path config_file(const ordered_json& config, const std::string& name = "config.velorin_config") {
        const fs::path file = dir / name;
        write_file(file, config.dump());
        return file;
    }
    // The test program's one display, started at its first use, for the programs of every test.
    void with_display() {
        static const test_support::XvfbServer server(1280, 800);
        display = &server;
        ::setenv("DISPLAY", display->display().c_str(), 1);
        ::setenv("GDK_BACKEND", "x11", 1);
        ::setenv("GSETTINGS_BACKEND", "memory", 1);
        ::setenv("NO_AT_BRIDGE", "1", 1);
    }
    const test_support::XvfbServer* display = nullptr;
};

TEST_F(Program, HelpAndVersionNeedNeitherDisplayNorData) {
    ::unsetenv("DISPLAY");
    const auto help = run_process({PROGRAM, "--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_TRUE(help.out.starts_with("Usage: velorin [CONFIGURATION_FILE]\n")) << help.out;
    EXPECT_NE(help.out.find("velorin-setup"), std::string::npos);
    const auto version = run_process({PROGRAM, "--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out, "velorin v1.0.0\n");
    EXPECT_FALSE(fs::exists(data_dir())) << "neither option opens the log";
}

TEST_F(Program, AFirstRunWithoutADisplaySaysOnStandardErrorHowToGetAConfiguration) {
    ::unsetenv("DISPLAY");
    ::setenv("LANG", "C.UTF-8", 1);
    const auto run = run_process({PROGRAM});
    EXPECT_NE(run.exit_code, 0);
    for (const char* words : {"fichier de configuration", "velorin-setup", "e-mail d'invitation", "velorin FICHIER"})
        EXPECT_NE(run.err.find(words), std::string::npos) << words << " in " << run.err;
    EXPECT_FALSE(fs::exists(data_dir() / "config.json"));
    EXPECT_NE(last_entry(log()).find("No configuration is stored"), std::string::npos) << log();
}

TEST_F(Program, ABadConfigurationFileStopsStartUpBeforeTheWindowAndInstallsNothing) {
    ::unsetenv("DISPLAY");
    ordered_json wrong = configuration("clinicien");
    wrong["type"] = "Clinicien";
    const fs::path file = config_file(wrong);
    const auto run = run_process({PROGRAM, file.string()});
    EXPECT_NE(run.exit_code, 0);
    const std::string entry = last_entry(log());
    EXPECT_TRUE(entry.starts_with("ERROR: ")) << entry;
    EXPECT_NE(entry.find("Velorin cannot start"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\"type\""), std::string::npos) << entry;
    EXPECT_FALSE(fs::exists(data_dir() / "config.json"));
}

// Only the first argument is installed; the window's own start-up then fails on a patient
// mode without its patient: the failure is the log's last entry, with its stack, and the log
// is closed whole.
TEST_F(Program, AFailureInsideTheWindowLeavesAClosedLogEndingWithErrorOccured) {
    with_display();
    ordered_json no_patient = configuration("patient");
    no_patient.erase("patient");
    const fs::path file = config_file(no_patient, "no-patient.velorin_config");
    const auto run = run_process({PROGRAM, file.string(), (dir / "never-read.velorin_config").string()});
    EXPECT_EQ(run.exit_code, EXIT_FAILURE);
    EXPECT_EQ(read_file(data_dir() / "config.json").find("\"patient\": {"), std::string::npos);
    const std::string text = log();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n') << "the log ends with a whole line";
    const std::string entry = last_entry(text);
    EXPECT_TRUE(entry.starts_with("ERROR: ")) << entry;
    EXPECT_NE(entry.find(" Error occured {"), std::string::npos) << entry;
    EXPECT_NE(entry.find("in patient mode but its configuration names no patient"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nCall chain where it was raised"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nCall chain where it was caught"), std::string::npos) << entry;
}

// A configuration in a language Velorin has no catalogue for cannot open the window: without
// a display, the first-run window's words go to standard error, saying so first.
TEST_F(Program, AConfigurationInALanguageWithoutCatalogueSaysHowToInstallAnother) {
    ::unsetenv("DISPLAY");
    ::setenv("LANG", "C.UTF-8", 1);
    const fs::path german = config_file(configuration("clinicien", "de"), "de.velorin_config");
    const auto run = run_process({PROGRAM, german.string()});
    EXPECT_NE(run.exit_code, 0);
    for (const char* words :
         {"La configuration installée demande la langue « de »", "en, fr.", "velorin-setup", "velorin FICHIER"})
        EXPECT_NE(run.err.find(words), std::string::npos) << words << " in " << run.err;
    EXPECT_NE(last_entry(log()).find("The stored configuration cannot be used"), std::string::npos) << log();
}

class Terminating : public Program, public ::testing::WithParamInterface<int> {
protected:
    // Starts the program on `config` and waits until its window shows.
    std::unique_ptr<test_support::ChildProcess> start(const ordered_json& config) {
        with_display();
        auto velorin = start_program({config_file(config).string()});
        screen = std::make_unique<test_support::XInput>(display->display());
        EXPECT_TRUE(test_support::wait_until([&] { return screen->screenPixel(10, 10) == PAGE_BACKGROUND; }, 60s, 20ms))
            << "the window never showed";
        return velorin;
    }

    // Sends the signal: the program must end promptly, its log closed whole, its last entry
    // naming the signal. Unwoken, the engine would wait up to an hour for the patient; woken,
    // the program's own work takes about half a second in the sanitizer build on a quiet
    // machine. The bound leaves room for a loaded machine, and the program's work is timed by
    // its last entry, since the sanitizers' leak check at exit is slow on a process this size.
    void expect_ended_by_signal(test_support::ChildProcess& velorin) {
        const int signal_number = GetParam();
        const auto signalled = std::chrono::system_clock::now();
        velorin.signal(signal_number);
        EXPECT_EQ(velorin.wait(30s), 128 + signal_number);
        const std::string text = log();
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n');
        const std::string entry = last_entry(text);
        EXPECT_TRUE(entry.starts_with("INFO: ")) << entry;
        const std::string name = signal_number == SIGTERM ? "SIGTERM" : "SIGINT";
        EXPECT_NE(entry.find(" Velorin ended by " + name + " {"), std::string::npos) << entry;
        EXPECT_LT(std::chrono::duration<double>(entry_time(entry) - signalled).count(), 5.0) << "not ended promptly";
    }

    std::unique_ptr<test_support::XInput> screen;
};

// The window waits for the operator.
TEST_P(Terminating, TheIdleWindow) {
    const auto velorin = start(configuration("clinicien"));
    expect_ended_by_signal(*velorin);
}

// From the log's opening, when the signals are taken, to the window's first page: the
// protocol's loading, the toolkit's start, the window's building and the main loop's first
// turn. The moments are spread over the processor time this start-up takes, measured on a
// first start, so that a busy machine takes them at the same points of the work. A start
// that needs less (the toolkit chooses its visuals on an X server's first start only) is
// signalled at its first page at the latest.
TEST_P(Terminating, AnyMomentOfStartUp) {
    with_display();
    const fs::path config = config_file(configuration("clinicien"));
    std::chrono::milliseconds log_opened{};
    std::chrono::milliseconds window_shown{};
    {
        const auto velorin = start_program({config.string()});
        ASSERT_TRUE(test_support::wait_until([&] { return fs::exists(log_file()); }, 60s, 1ms));
        log_opened = processor_time(velorin->pid()).value_or(0ms);
        screen = std::make_unique<test_support::XInput>(display->display());
        ASSERT_TRUE(test_support::wait_until([&] { return screen->screenPixel(10, 10) == PAGE_BACKGROUND; }, 60s, 1ms))
            << "the window never showed";
        window_shown = processor_time(velorin->pid()).value_or(0ms);
        expect_ended_by_signal(*velorin);
    }
    ASSERT_GT(window_shown, log_opened);
    constexpr int MOMENTS = 8;
    for (int moment = 0; moment < MOMENTS; ++moment) {
        const std::chrono::milliseconds at = log_opened + (window_shown - log_opened) * moment / MOMENTS;
        SCOPED_TRACE("signalled after " + std::to_string(at.count()) +
                     " ms of processor time, the window shown after " + std::to_string(window_shown.count()));
        fs::remove_all(data_dir());
        const auto velorin = start_program({config.string()});
        ASSERT_TRUE(test_support::wait_until(
            [&] {
                return velorin->exit_code() ||
                       (fs::exists(log_file()) && (processor_time(velorin->pid()).value_or(at) >= at ||
                                                   screen->screenPixel(10, 10) == PAGE_BACKGROUND));
            },
            60s, 1ms));
        expect_ended_by_signal(*velorin);
    }
}

// A patient has started the battery: the engine's window has the screen and waits for the
// patient. The signal wakes it, and nothing is saved.
TEST_P(Terminating, ABatteryWithTheRealEngine) {
    const auto velorin = start(configuration("patient"));
    // The window gives the focus to its first focusable widget, the confirmation box of the
    // patient's page; the start button follows it.
    screen->tapKey(XK_space);
    screen->tapKey(XK_Tab);
    screen->tapKey(XK_Return);
    ASSERT_TRUE(test_support::wait_until([&] { return screen->screenPixel(10, 10) != PAGE_BACKGROUND; }, 30s, 20ms))
        << "the battery never started";
    expect_ended_by_signal(*velorin);
    EXPECT_TRUE(fs::is_empty(data_dir() / "Data_Velorin" / "resultats")) << "nothing is saved";
}

// The operator pressed Escape and the quit dialog waits for an answer in a loop of its own:
// the signal closes the dialog too.
TEST_P(Terminating, AQuitDialogWaitingForItsAnswer) {
    const auto velorin = start(configuration("clinicien"));
    const int before = screen->viewableWindows();
    screen->tapKey(XK_Escape);
    ASSERT_TRUE(test_support::wait_until([&] { return screen->viewableWindows() > before; }, 30s, 20ms))
        << "the quit dialog never showed";
    expect_ended_by_signal(*velorin);
}

// The operator sends a report request that waits in the outbox, and the mail server accepts
// the connection but never answers: the signal abandons the send at once, not at the mail's
// time limit (20 s to connect), and the result file and its place in the outbox stay.
TEST_P(Terminating, ASendToAServerThatNeverAnswers) {
    const test_support::SilentListener silent;
    ordered_json config = configuration("clinicien");
    config["mailing"] = {{"smtp_server", mailing::encode("127.0.0.1")},
                         {"smtp_port", silent.port()},
                         {"login", mailing::encode("login")},
                         {"pwd", mailing::encode("password")}};
    VLGuiConfig::create_data_dir();
    const fs::path result = data_dir() / TestRunner::RESULTS_VELORIN_DIR / "waiting.velorin";
    fs::create_directories(result.parent_path());
    write_file(result, "sealed result");
    outbox::keep(outbox::Kind::compte_rendu, result,
                 {{"clinicien", "dr.house@clinique.fr"},
                  {"clinicien_email", "dr.house@clinique.fr"},
                  {"code_patient", "A1B2C3D4"},
                  {"testdate", "2026-12-16-0930"},
                  {"velorin_version", "v1.0.0"},
                  {"version", "expert-v1"}});

    const auto velorin = start(config);
    // The first page's first button is the outbox's "Envoyer les résultats", which has the focus.
    screen->tapKey(XK_space);
    ASSERT_TRUE(silent.wait_for_connection()) << "the send never reached the server";
    expect_ended_by_signal(*velorin);
    const std::string name = GetParam() == SIGTERM ? "SIGTERM" : "SIGINT";
    EXPECT_NE(log().find("Asking for report: abandoned, Velorin was asked to end by " + name + "; the result file " +
                         result.string() + " stays saved"),
              std::string::npos)
        << log();
    EXPECT_EQ(read_file(result), "sealed result");
    EXPECT_EQ(outbox::waiting().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Signals, Terminating, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return info.param == SIGTERM ? "SIGTERM" : "SIGINT"; });

// ---- The main loop and a termination --------------------------------------------------------

// The signal's thread asks for the end just before the main loop turns for the first time,
// when no loop holds the main context yet: a quit sent then to the loop would be dropped.
TEST(MainLoop, ATerminationJustBeforeItsFirstTurnEndsIt) {
    termination::clear();
    before_next_loop_runs = [] {
        std::thread signal_thread([] {
            termination::request(SIGTERM);
            gui::end_for_termination();
        });
        signal_thread.join();
    };
    bool timed_out = false;
    const guint deadline = g_timeout_add_seconds(
        20,
        [](gpointer timed_out) -> gboolean {
            *static_cast<bool*>(timed_out) = true;
            gui::quit_main_loop();
            return G_SOURCE_REMOVE;
        },
        &timed_out);
    gui::run_main_loop();
    if (!timed_out)
        g_source_remove(deadline);
    termination::clear();
    EXPECT_FALSE(timed_out) << "the termination was lost";
}

// ---- Ending another copy that holds the log -------------------------------------------------

TEST(OtherCopies, OnlyThisProgramOfThisUserOtherThanThisProcessIsEnded) {
    using other_copies::Process;
    const std::string own = "/opt/velorin/bin/velorin";
    const struct {
        Process process;
        bool ended;
        const char* why;
    } cases[] = {
        {{200, 1000, "velorin", own}, true, "another copy of this program"},
        {{100, 1000, "velorin", own}, false, "this process"},
        {{201, 1001, "velorin", own}, false, "another user's copy"},
        {{202, 1000, "velorin-setup", "/opt/velorin/bin/velorin-setup"}, false, "another program named like it"},
        {{203, 1000, "my-velorin-notes", "/usr/bin/gedit"}, false, "a name holding velorin"},
        {{204, 1000, "velorin", "/home/u/old/velorin"}, false, "another installation's program"},
        {{205, 1000, "velorin", own + " (deleted)"}, false, "a program file since replaced"},
        {{206, 1000, "renamed", own}, true, "this program under another name"},
    };
    std::vector<Process> processes;
    for (const auto& c : cases)
        processes.push_back(c.process);
    const std::vector<Process> ended = other_copies::copies_to_end(processes, 100, 1000, own);
    for (const auto& c : cases) {
        const bool was_ended = std::any_of(ended.begin(), ended.end(),
                                           [&](const Process& process) { return process.pid == c.process.pid; });
        EXPECT_EQ(was_ended, c.ended) << c.why;
    }
    EXPECT_TRUE(other_copies::copies_to_end(processes, 100, 1000, "").empty()) << "an unknown own program ends nothing";
}

TEST(OtherCopies, EachEndedCopyIsNamedOnTheOutputAndTheRealListHoldsThisProcess) {
    const std::vector<other_copies::Process> real = other_copies::list_processes();
    const auto self = std::find_if(real.begin(), real.end(),
                                   [](const other_copies::Process& process) { return process.pid == ::getpid(); });
    ASSERT_NE(self, real.end());
    EXPECT_EQ(self->user, ::getuid());
    EXPECT_EQ(self->executable, fs::read_symlink("/proc/self/exe").string());

    const auto fake_list = [&] {
        return std::vector<other_copies::Process>{
            {::getpid(), ::getuid(), "self", self->executable},
            {4242, ::getuid(), "velorin", self->executable},
            {4343, ::getuid(), "velorin", "/usr/bin/something-else"},
            {4444, ::getuid(), "copy two", self->executable},
        };
    };
    std::vector<pid_t> ended;
    std::ostringstream out;
    other_copies::end_other_copies(out, fake_list, [&](pid_t pid) { ended.push_back(pid); });
    EXPECT_EQ(out.str(), "Killing velorin\nKilling copy two\n");
    EXPECT_EQ(ended, (std::vector<pid_t>{4242, 4444}));
}

} // namespace
