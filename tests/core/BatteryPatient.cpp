/*
 * Answers a battery run one picture at a time. The callback from right_answers reads the runner's
 * record to find the phase, asks is_target whether the picture calls for a release, and returns
 * the matching outcome. It keeps no progress of its own, so one patient follows the run across
 * phases, but it holds a reference to the runner, which must outlive it.
 */
#include "tests/core/BatteryPatient.h"

#include "velorin_core/constants.h"

std::string running_phase(const nlohmann::ordered_json& record) {
    if (!record.contains("prealable"))
        return "pre";
    if (!record.contains("testA"))
        return "A";
    return record.contains("testB") ? "C" : "B";
}

bool is_target(const TestRunner& runner, const std::string& phase, const std::string& picture) {
    // The kind is a type letter then a colour letter: "VB" gives V at index 0 and B at index 1.
    const std::string kind = kind_of(picture);
    if (phase == "B")
        return kind[1] == runner.target_colour_b()[0];
    if (phase == "C")
        return kind[1] == runner.target_colour_c()[0] && kind[0] == runner.target_kind_c()[0];
    return true;
}

PlayedPatient right_answers(const TestRunner& runner, const std::string& failing_phase) {
    return [&runner, failing_phase](const std::string& picture) {
        const std::string phase = running_phase(*runner.record());
        if (phase == failing_phase)
            return Outcome{constants::FAUSSE_REPONSE, 60};
        return is_target(runner, phase, picture) ? Outcome{constants::GOOD, 310} : Outcome{constants::NON_REPONSE, -1};
    };
}

nlohmann::ordered_json patient_form(const std::string& nom, const std::string& prenom, const std::string& clinicien) {
    return {{"clinicien", clinicien},
            {"velorin_version", "1.0.0"},
            {"nom", nom},
            {"prenom", prenom},
            {"date_naissance", "03/1960"},
            {"sexe", "Femme"},
            {"lateralite", "Droitier"},
            {"retest", "Non"},
            {"etudes", "bac"},
            {"langue1", "fr"},
            {"langue2", nullptr},
            {"mode", "presentiel"},
            {"version", "expert-v1"}};
}
