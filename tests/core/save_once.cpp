// Plays one battery with the scripted patient and saves it into a data folder, then ends:
// the program that the saving test kills at each system call of the save. With "recover" it
// only makes the runner, as a start does, which puts right what a save cut short left. Two
// lookups of files that are never there mark where the save (or the runner's making) begins
// and ends in a trace of its system calls.
// Usage: save_once PROTOCOL_FOLDER DATA_FOLDER [recover]

#include "tests/core/save_once.h"
#include "tests/core/BatteryPatient.h"
#include "tests/core/ScriptedEngine.h"
#include "velorin_core/Categories.h"
#include "velorin_core/Prealable.h"
#include "velorin_core/TestRunner.h"
#include "velorin_core/choiximagesstimora3.h"
#include "velorin_core/constants.h"

#include <cstdio>
#include <exception>
#include <string_view>

#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: save_once PROTOCOL_FOLDER DATA_FOLDER [recover]\n");
        return 2;
    }
    try {
        Script script;
        if (argc > 3 && std::string_view(argv[3]) == "recover") {
            ::access(save_once::begins_marker, F_OK);
            const TestRunner runner(argv[2], "1.0", script.factory());
            ::access(save_once::ends_marker, F_OK);
            return 0;
        }
        // The same draws on every run, so that every run makes the same calls in the same
        // order and a kill point found in one run is the same call in the next.
        choiximagesstimora3::generator().seed(1);
        constants::load(argv[1]);
        Categories::load_catalogues();
        Prealable::load();
        TestRunner runner(argv[2], "1.0", script.factory());
        runner.prepare_patient(save_once::form());
        script.patient = right_answers(runner);
        if (!runner.start_test().first)
            throw std::runtime_error("the scripted patient failed a learning phase");
        runner.set_note(4);
        runner.append_final_comment("Très bien");
        ::access(save_once::begins_marker, F_OK);
        runner.save_current_patient();
        ::access(save_once::ends_marker, F_OK);
        return 0;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "save_once: %s\n", failure.what());
        return 1;
    }
}
