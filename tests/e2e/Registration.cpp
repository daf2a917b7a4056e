/*
 * Fills the registration form through window requests, checking the visible page at each step so
 * that a refused form fails there, with its dialogs.
 */
#include "tests/e2e/Registration.h"

#include <stdexcept>

namespace e2e {

namespace {

void expect_page(WindowControl& window, const std::string& page) {
    // Read without polling: a click is answered only after its handler has returned, so the page
    // must have changed by then.
    if (window.page() != page)
        throw std::runtime_error("the registration did not reach the page " + page + " but " + window.page() +
                                 "; dialogs: " + window.dialogs().dump());
}

} // namespace

void register_patient(WindowControl& window, const Registration& patient) {
    // A window already at the choice of test skips the log-in.
    if (window.page() != "test_type") {
        if (!window.wait_for_page("login_clinicien"))
            throw std::runtime_error("the program did not open on the clinician's page");
        window.click("login_clinicien_start");
    }
    expect_page(window, "test_type");
    window.click(patient.in_person ? "test_type_presentiel" : "test_type_distanciel");
    // Both modes share this form, despite its name, and part only after its second page.
    expect_page(window, "form_presentiel_1");
    window.type("prenom", "hélène");
    window.type("nom", patient.nom);
    // Lists take an item's id, not its shown text.
    window.choose("mois_naissance", "3");
    window.choose("annee_naissance", "1984");
    window.activate("feminin_cb");
    window.activate("droitier_cb");
    window.choose("ncs_combo_text", "bac+5");
    window.type("email_entry", patient.clinician_email);
    window.click("form_presentiel_1_next");
    expect_page(window, "form_presentiel_2");
    window.choose("langue1", patient.lang);
    window.activate("premier_test");
    window.click("form_presentiel_2_next");
    expect_page(window, patient.in_person ? "display_id_patient" : "test_distance_1");
}

} // namespace e2e
