#include "tests/e2e/ProgramUnderTest.h"

#include "tests/result/test_helpers.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace e2e {
namespace {

// The test's own environment with the launch's variables set or replaced.
std::vector<std::string> environment_for(const std::map<std::string, std::string>& changes) {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable = *entry;
        if (!changes.contains(variable.substr(0, variable.find('='))))
            variables.push_back(variable);
    }
    for (const auto& [name, value] : changes)
        variables.push_back(name + "=" + value);
    return variables;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (std::string& text : texts)
        result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

} // namespace

fs::path made(const fs::path& folder) {
    fs::create_directories(folder);
    return folder;
}

ProgramUnderTest::ProgramUnderTest(const Launch& launch)
    : home_(made(launch.home)), output_(home_ / "program-output.txt"), control_(home_ / "control.socket") {
    std::map<std::string, std::string> changes = launch.environment;
    changes["HOME"] = home_.string();
    changes["XDG_DATA_HOME"] = (home_ / ".local" / "share").string();
    // A launch may name another build of the module (a program built without the sanitizers).
    changes.try_emplace("GTK_MODULES", VELORIN_WINDOW_CONTROL_MODULE);
    changes["VELORIN_TEST_CONTROL"] = control_.socket_path().string();
    changes["GDK_BACKEND"] = "x11";
    changes["NO_AT_BRIDGE"] = "1"; // no accessibility bus in the test's session
    std::vector<std::string> variables = environment_for(changes);
    std::vector<std::string> argv{launch.program.empty() ? VELORIN_PROGRAM : launch.program.string()};
    argv.insert(argv.end(), launch.arguments.begin(), launch.arguments.end());

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int spawned =
        posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, pointers(argv).data(), pointers(variables).data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(spawned));
    try {
        control_.accept();
    } catch (const std::exception& failure) {
        throw std::runtime_error(std::string(failure.what()) + "; the program wrote:\n" + output());
    }
}

ProgramUnderTest::~ProgramUnderTest() {
    if (status_ || pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + 20s;
    while (waitpid(pid_, nullptr, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            return;
        }
        std::this_thread::sleep_for(10ms);
    }
}

std::string ProgramUnderTest::output() const { return test_helpers::read_file(output_); }

bool ProgramUnderTest::ended() {
    int status = 0;
    if (!status_ && waitpid(pid_, &status, WNOHANG) == pid_)
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_.has_value();
}

int ProgramUnderTest::wait_for_end(std::chrono::seconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!ended()) {
        if (Clock::now() > deadline)
            throw std::runtime_error("the program is still running");
        std::this_thread::sleep_for(10ms);
    }
    return *status_;
}

test_support::PatientLog ProgramUnderTest::take_battery(const std::string& start_button,
                                                        test_support::SimulatedPatient& patient) {
    patient.start();
    const int click = control_.send({{"op", "click"}, {"widget", start_button}});
    // Xvfb's presents follow no refresh: in clinician mode the window warns before every
    // battery that the screen cannot be timed to the frame, and the clinician runs it anyway.
    if (start_button == "display_id_patient_start") {
        const auto deadline = Clock::now() + 60s;
        while (control_.dialogs().empty()) {
            if (Clock::now() > deadline)
                throw std::runtime_error("the window never warned about the screen before the battery");
            std::this_thread::sleep_for(20ms);
        }
        constexpr int LANCER_QUAND_MEME = -3; // GTK_RESPONSE_ACCEPT, the warning's "Lancer quand même"
        control_.call({{"op", "respond"}, {"response", LANCER_QUAND_MEME}});
    }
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
