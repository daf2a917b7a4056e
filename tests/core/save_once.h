#pragma once
// What the program save_once saves, and the markers it leaves in a trace of its system calls.

#include <nlohmann/json.hpp>

namespace save_once {

inline constexpr const char* begins_marker = "velorin-save-begins";
inline constexpr const char* ends_marker = "velorin-save-ends";

// The patient form: a surname the correspondence row quotes, accents in both names.
inline nlohmann::ordered_json form() {
    return {{"clinicien", "dr.house@clinique.fr"},
            {"velorin_version", "1.0.0"},
            {"nom", "Dupré;Martin"},
            {"prenom", "Zoé"},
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

} // namespace save_once
