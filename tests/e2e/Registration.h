#pragma once
// The registration pages of a clinician's installation, filled as a clinician fills them.

#include <string>

#include "tests/e2e/WindowControl.h"

namespace e2e {

struct Registration {
    bool in_person = true;
    std::string lang = "fr";          // the language the patient takes the test in
    std::string nom = "dupré-müller"; // accents inside and beyond Latin-1
    std::string clinician_email;
};

// From the log-in page or the choice of test up to the page that follows the form: the patient
// code in person, the invitation's first page at home. Throws std::runtime_error, with the
// window's dialogs, when a page does not come.
void register_patient(WindowControl& window, const Registration& patient);

} // namespace e2e
