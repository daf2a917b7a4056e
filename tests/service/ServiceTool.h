#pragma once
// What the service tool's tests share: the tool, the records they start from (a form, a
// hand-made record, a patient whose answers give every outcome) and the fixture that makes
// the keys once and writes result files with the test runner.

#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/core/BatteryPatient.h"
#include "tests/core/ProtocolFolder.h"
#include "tests/core/ScriptedEngine.h"
#include "tests/support/test_helpers.h"
#include "tools/service/scoring.h"
#include "velorin_core/PatientEncrypter.h"
#include "velorin_core/TestRunner.h"
#include "velorin_core/constants.h"

namespace service_test {

inline const std::string tool = VELORIN_SERVICE_TOOL;

// The form of a patient who took the test in person.
nlohmann::ordered_json form(const std::string& prenom);
// A record with a pre-test of one trial, written by hand rather than by the runner.
nlohmann::ordered_json hand_made(const std::string& clinicien, const std::string& code);

// A patient whose answers give every outcome in the tests proper. Counted from 0 in each
// test proper: trial 5 is released too early, trial 7 missed when it is a target, the third
// non-target released, and in test A trial 3 fails to run (stored with a null code); every
// other target is released after 300 + 10 × position ms. In learning, the first two trials
// of test B are released too early, so its first attempt fails.
struct VariedPatient {
    const TestRunner& runner;
    std::map<std::string, int> proper;
    std::map<std::string, int> learning;
    std::map<std::string, int> non_targets;

    Outcome answer(const std::string& picture) {
        const std::string phase = running_phase(*runner.record());
        const bool target = is_target(runner, phase, picture);
        if (picture.find("Items_images_test_classes") == std::string::npos) {
            if (phase == "B" && learning[phase]++ < 2)
                return {constants::FAUSSE_REPONSE, 40};
            return target ? Outcome{constants::GOOD, 400} : Outcome{constants::NON_REPONSE, -1};
        }
        const int i = proper[phase]++;
        if (phase == "A" && i == 3)
            return {constants::PROGRAM_FAILURE, -1};
        if (i == 5)
            return {constants::FAUSSE_REPONSE, 12};
        if (target)
            return i == 7 ? Outcome{constants::NON_REPONSE, -1} : Outcome{constants::GOOD, 300 + 10 * i};
        return non_targets[phase]++ == 2 ? Outcome{constants::GOOD, 280} : Outcome{constants::NON_REPONSE, -1};
    }
};

class ServiceTool : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        keys = new test_helpers::TempDir;
        for (const char* name : {"service", "other"}) {
            const auto made = test_helpers::run_process(
                {tool, "keygen", *keys / (std::string(name) + ".key"), *keys / (std::string(name) + ".pem")});
            ASSERT_EQ(made.exit_code, 0) << made.err;
        }
    }
    static void TearDownTestSuite() {
        delete keys;
        keys = nullptr;
    }

    void SetUp() override { std::filesystem::copy_file(*keys / "service.pem", folder.path() / "public.pem"); }

    static std::filesystem::path private_key(const char* name = "service") {
        return *keys / (std::string(name) + ".key");
    }

    // Runs a whole battery for `prenom` with `patient`, rates and saves it; returns the
    // result file.
    std::filesystem::path battery(const std::string& prenom, PlayedPatient patient, int note,
                                  const std::string& comment) {
        runner.prepare_patient(form(prenom));
        script.patient = std::move(patient);
        runner.start_test();
        runner.set_note(note);
        runner.append_final_comment(comment);
        runner.save_current_patient();
        return runner.result_file();
    }

    std::filesystem::path encrypted(const std::string& name, const nlohmann::ordered_json& record) const {
        const std::filesystem::path path = dir / name;
        PatientEncrypter::write_patient_to_crypted_file(record, path, *keys / "service.pem");
        return path;
    }

    scoring::Results scored(const std::filesystem::path& result) const {
        const auto opened = test_helpers::run_process({tool, "decrypt", private_key(), result});
        EXPECT_EQ(opened.exit_code, 0) << opened.err;
        return scoring::score(nlohmann::ordered_json::parse(opened.out));
    }

    static inline test_helpers::TempDir* keys = nullptr;
    ProtocolFolder folder{split_settings()};
    test_helpers::TempDir data;
    test_helpers::TempDir dir;
    Script script;
    TestRunner runner{data.path(), "1.0", script.factory()};
};

} // namespace service_test
