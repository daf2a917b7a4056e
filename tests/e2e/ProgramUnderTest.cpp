#include "tests/e2e/ProgramUnderTest.h"

#include "tests/support/test_helpers.h"

#include <algorithm>
#include <stdexcept>

namespace fs = std::filesystem;

namespace e2e {

fs::path made(const fs::path& folder) {
    fs::create_directories(folder);
    return folder;
}

ProgramUnderTest::ProgramUnderTest(const Launch& launch)
    : home_(made(launch.home)), output_(home_ / "program-output.txt"), control_(home_ / "control.socket") {
    std::map<std::string, std::optional<std::string>> changes(launch.environment.begin(), launch.environment.end());
    changes["HOME"] = home_.string();
    changes["XDG_DATA_HOME"] = (home_ / ".local" / "share").string();
    // A launch may name another build of the module (a program built without the sanitizers).
    changes.try_emplace("GTK_MODULES", VELORIN_WINDOW_CONTROL_MODULE);
    changes["VELORIN_TEST_CONTROL"] = control_.socket_path().string();
    changes["GDK_BACKEND"] = "x11";
    changes["NO_AT_BRIDGE"] = "1"; // no accessibility bus in the test's session
    std::vector<std::string> argv{launch.program.empty() ? VELORIN_PROGRAM : launch.program.string()};
    argv.insert(argv.end(), launch.arguments.begin(), launch.arguments.end());
    test_support::Launch started(argv);
    started.environment = changes;
    started.input = "/dev/null";
    started.output = output_;
    started.stop_grace = 20s;
    process_ = std::make_unique<test_support::ChildProcess>(started);
    try {
        control_.accept();
    } catch (const std::exception& failure) {
        throw std::runtime_error(std::string(failure.what()) + "; the program wrote:\n" + output());
    }
}

std::string ProgramUnderTest::output() const { return test_helpers::read_file(output_); }

int ProgramUnderTest::wait_for_end(std::chrono::seconds timeout) {
    if (!test_support::wait_until([this] { return process_->exit_code().has_value(); }, timeout, 10ms))
        throw std::runtime_error("the program is still running");
    return *process_->exit_code();
}

void ProgramUnderTest::run_anyway_on_this_screen() {
    nlohmann::json dialogs;
    if (!test_support::wait_until([&] { return !(dialogs = control_.dialogs()).empty(); }, 60s, 20ms))
        throw std::runtime_error("the window never warned about the screen before the battery");
    // Answering another question with the warning's answer would hide what went wrong.
    if (dialogs.size() != 1 ||
        std::ranges::find(UNTIMED_SCREEN_WARNINGS, dialogs[0].value("text", "")) == UNTIMED_SCREEN_WARNINGS.end())
        throw std::runtime_error("the window asked something else before the battery: " + dialogs.dump());
    constexpr int LANCER_QUAND_MEME = -3; // GTK_RESPONSE_ACCEPT, the warning's "Lancer quand même"
    control_.call({{"op", "respond"}, {"response", LANCER_QUAND_MEME}});
}

test_support::PatientLog ProgramUnderTest::take_battery(const std::string& start_button,
                                                        test_support::SimulatedPatient& patient) {
    patient.start();
    const int click = control_.send({{"op", "click"}, {"widget", start_button}});
    // Xvfb's presents follow no refresh: in clinician mode the window warns before every
    // battery that the screen cannot be timed to the frame, and the clinician runs it anyway.
    if (start_button == "display_id_patient_start")
        run_anyway_on_this_screen();
    try {
        // A whole battery on a busy machine takes minutes; the patient ends a stuck one.
        control_.wait(click, std::chrono::minutes(15));
    } catch (const std::exception& failure) {
        // The quit choice ends the program before the click is answered.
        const std::string reason = failure.what();
        try {
            wait_for_end(30s);
        } catch (const std::exception&) {
            patient.finish();
            throw std::runtime_error(reason);
        }
    }
    return patient.finish();
}

} // namespace e2e
