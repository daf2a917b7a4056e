#pragma once
// The patient record being filled in on the two form pages: names corrected as they are
// typed, the age computed from the birth month and year, and the checks of each page. Also
// the form's handlers and the initialisation and reset of the form data.

#include <string>

#include <nlohmann/json.hpp>

class Patient {
public:
    Patient();

    // Each returns true when the value was accepted and stored; a rejected value changes
    // nothing (but a month above 12, which also empties the pending month).
    bool set_nom(const std::string& nom_propose);
    bool set_prenom(const std::string& proposed_prenom);
    bool set_clinicien_email(const std::string& email);
    void set_velorin_version(const std::string& version);
    // Either argument may be absent (empty).
    bool set_date_naissance(const std::string& mois, const std::string& annee);

    bool is_first_part_valid() const;
    bool is_second_part_valid() const;
    // Empties the pending month and year; `data` does not change.
    void reset();

    nlohmann::ordered_json data; // field name -> text or null
    std::string mois;
    std::string annee;
};

namespace gui {

// The form record of the interface (one for the whole run).
Patient& CURRENT_PATIENT();

// A new form record by mode: the clinician's code, or a copy of the configuration's patient.
void init_patient();
// `mode` ("presentiel" or "distanciel") and `version` ("expert-v1").
void append_csv_fields_to_current_patient();
// The birth-year list: every year from the current one down to 1901, nothing chosen.
void fill_year_list();

} // namespace gui
