// The program itself, run as a user runs it: its command line, the first run without a
// display, start-up failures before and inside the window, termination signals while the
// window waits, during a battery with the real engine and during a send, and the safe ending
// of other copies.

#include <signal.h>
#include <unistd.h>

#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/gui/WindowTest.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/SmtpTestServer.h"
#include "tests/support/XInput.h"
#include "tests/support/XvfbServer.h"
#include "tests/support/test_helpers.h"
#include "velorin_core/TestRunner.h"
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
