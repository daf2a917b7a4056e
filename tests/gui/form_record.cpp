/*
 * Gives the window tests the session's form data by live reference, and its pending birth month
 * and year as copies.
 */
#include "tests/gui/form_record.h"

#include "velorin_gui/session.h"

namespace form_window_test {

const nlohmann::ordered_json& form_record() { return gui::session().form().data; }
std::string pending_mois() { return gui::session().form().mois; }
std::string pending_annee() { return gui::session().form().annee; }
int current_year() { return static_cast<int>(Patient::local_today().year()); }

} // namespace form_window_test
