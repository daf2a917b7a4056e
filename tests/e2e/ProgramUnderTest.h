#pragma once
// The program itself for the end-to-end scenarios: a `velorin` process started as a person
// starts it, in a home folder of its own, on the test's X server, with the window control
// module loaded into it, and stopped on every path.

#include "tests/e2e/WindowControl.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/SimulatedPatient.h"

#include <sys/types.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

// Creates `folder` with its missing parents; returns it.
std::filesystem::path made(const std::filesystem::path& folder);

struct Launch {
    std::filesystem::path home;                     // HOME of the program: its data folder lies under it
    std::filesystem::path program;                  // the build tree's velorin when empty
    std::vector<std::string> arguments;             // after the program's name
    std::map<std::string, std::string> environment; // set or replaced for the program
};

class ProgramUnderTest {
public:
    // Starts the program and waits until its window control module has connected.
    explicit ProgramUnderTest(const Launch& launch);
    ~ProgramUnderTest() = default; // SIGTERM, then SIGKILL, if it still runs
    ProgramUnderTest(const ProgramUnderTest&) = delete;
    ProgramUnderTest& operator=(const ProgramUnderTest&) = delete;

    WindowControl& window() { return control_; }
    pid_t pid() const { return process_->pid(); }
    std::filesystem::path data_dir() const { return home_ / ".local" / "share" / "Velorin"; }
    // What the program wrote on its standard output and error.
    std::string output() const;

    // The exit status once the program has ended by itself; throws after `timeout`.
    int wait_for_end(std::chrono::seconds timeout = 60s);

    // Clicks the start button and has `patient` (started here unless the test started it
    // earlier) take the battery; returns when the button's handler has returned (the battery
    // is over) or the program has ended, with what the patient did. A patient who cannot go
    // on ends the program. Started from the clinician's page, the battery is run in spite of
    // the warning that the screen cannot be timed.
    test_support::PatientLog take_battery(const std::string& start_button, test_support::SimulatedPatient& patient);

private:
    // The window's warning that the screen cannot time a picture's onset, in French and in
    // English.
    static constexpr std::array<std::string_view, 2> UNTIMED_SCREEN_WARNINGS{
        "Cet écran ne permet pas de dater l'apparition des images à l'image près.",
        "This screen cannot time the pictures' onset to the frame."};

    // Waits for the warning before a clinician's battery and runs the battery all the same.
    void run_anyway_on_this_screen();

    std::filesystem::path home_;
    std::filesystem::path output_;
    WindowControl control_;
    std::unique_ptr<test_support::ChildProcess> process_;
};

} // namespace e2e
