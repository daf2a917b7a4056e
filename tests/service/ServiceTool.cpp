/*
 * Builds the JSON inputs that the service tool's tests start from: form gives the answers a
 * battery is prepared with, and hand_made gives a finished record that needs no battery at all.
 */
#include "tests/service/ServiceTool.h"

using nlohmann::ordered_json;

namespace service_test {

ordered_json form(const std::string& prenom) {
    return {{"clinicien", "Zoé.Müller@clinique.fr"},
            {"clinicien_email", "zoe.muller@clinique.fr"},
            {"velorin_version", "1.0.0"},
            {"nom", "Dupré"},
            {"prenom", prenom},
            {"date_naissance", "03/1960"},
            {"sexe", "Féminin"},
            {"lateralite", "Gaucher"},
            {"retest", "Premier test"},
            {"etudes", "bac+5"},
            {"langue1", "fr"},
            {"langue2", "en"},
            {"remarquesformulaire", "Lunettes oubliées, « fatiguée »."},
            {"mode", "presentiel"},
            {"version", "expert-v1"}};
}

ordered_json hand_made(const std::string& clinicien, const std::string& code) {
    ordered_json record = {{"clinicien", clinicien}, {"code_patient", code}, {"testdate", "2024-05-03-1425"}};
    // The explicit array() keeps the single trial inside a list, while the braces within it, all
    // key and value pairs, become an object. No test proper or learning phase is added, so a
    // report on this record has the pre-test alone to show.
    record["prealable"] = ordered_json::array({{{"img", {"Items_images_demos/VB_lapin.svg", "Vivant", "Blanc"}},
                                                {"twait2", 3000},
                                                {"img_path", "/p/VB_lapin.svg"},
                                                {"twait1", 4500},
                                                {"correct", true},
                                                {"code", "OK"},
                                                {"trep", 402}}});
    return record;
}

} // namespace service_test
