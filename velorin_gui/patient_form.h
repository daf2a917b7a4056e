#pragma once
// The patient form: its record (Patient), the form's handlers, and the initialisation and
// reset of the form data.

#include "velorin_gui/patient.h"

namespace gui {

// A new form record by mode: the clinician's code, or a copy of the configuration's patient.
void init_patient();
// `mode` ("presentiel" or "distanciel") and `version` ("expert-v1").
void append_csv_fields_to_current_patient();
// The birth-year list: every year from the current one down to 1901, nothing chosen.
void fill_year_list();

} // namespace gui
