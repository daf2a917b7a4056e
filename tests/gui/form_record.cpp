#include "tests/gui/form_record.h"

#include "velorin_gui/patient_form.h"

namespace form_window_test {

const nlohmann::ordered_json& form_record() { return gui::CURRENT_PATIENT().data; }
std::string pending_mois() { return gui::CURRENT_PATIENT().mois; }
std::string pending_annee() { return gui::CURRENT_PATIENT().annee; }
int current_year() { return static_cast<int>(Patient::local_today().year()); }

} // namespace form_window_test
