/*
 * Keeps the state that the window's handlers share and moves the window from page to page. A
 * handler names an event; go() looks it up in the page table, picks the clinician or patient
 * column, and show_page() switches the GTK stack. open() must come first, as it sets the runner
 * and the mode that picks the column.
 */
#include "velorin_gui/session.h"

#include <stdexcept>

namespace gui {

namespace {

// The window's page graph: the page each event leads to, in clinician and in patient mode.
constexpr PageStep PAGE_STEPS[] = {
    {"opened", "login_clinicien", "login_patient"},
    {"to_test_type", "test_type", "test_type"},
    {"to_form_presentiel", "form_presentiel_1", "form_presentiel_1"},
    {"to_form_distanciel", "form_presentiel_1", "form_presentiel_1"},
    {"form_first_page_accepted", "form_presentiel_2", "form_presentiel_2"},
    {"registered_in_person", "display_id_patient", "display_id_patient"},
    {"registered_for_home", "test_distance_1", "test_distance_1"},
    {"battery_passed", "fin_test", "fin_test"},
    {"learning_failed", "apprentissage_non_concluant", "apprentissage_non_concluant"},
    {"battery_left_for_welcome", "login_clinicien", "login_patient"},
    {"battery_failed", "erreur", "erreur"},
    {"to_enregistrer_resultats", "enregistrer_resultats_clinicien", "enregistrer_resultats_patient"},
    {"supprimer_resultats", "confirmer_suppression", "confirmer_suppression"},
    {"annuler_suppression", "enregistrer_resultats_clinicien", "enregistrer_resultats_patient"},
    {"confirmer_suppression", "nouveau_patient", "quitter_patient"},
    {"enregistrer_resultats", "demander_cpte_rendu", "envoyer_resultats_patient"},
    {"envoyer_email", "test_distance_2", "test_distance_2"},
    {"demander_compte_rendu", "nouveau_patient", "nouveau_patient"},
    {"pas_de_compte_rendu", "nouveau_patient", "nouveau_patient"},
    {"retour_menu", "nouveau_patient", "nouveau_patient"},
    {"nouveau_patient", "test_type", "login_patient"},
    {"voir_correspondances", "correspondances", "correspondances"},
};

} // namespace

// Keeps the runner's address without owning it, so the runner must outlive its use here, up to
// close(). The new Patient drops what an earlier form left, the e-mail requirement included.
void Session::open(TestRunner& runner, bool clinician_installation) {
    test_runner = &runner;
    clinician = clinician_installation;
    form_record = Patient();
    test_presentiel = true;
    email_sent = false;
}

void Session::close() { test_runner = nullptr; }

// Throws before open() and after close(), so callers never get a null reference.
TestRunner& Session::runner() const {
    if (test_runner == nullptr)
        throw std::runtime_error("The window has no test runner");
    return *test_runner;
}

// The current page is not checked. For example, "nouveau_patient" shows "test_type" to a clinician
// and "login_patient" to a patient.
void Session::go(std::string_view event) {
    for (const PageStep& step : PAGE_STEPS) {
        if (step.event != event)
            continue;
        show_page(clinician ? step.clinician_page : step.patient_page);
        return;
    }
    throw std::runtime_error("The window's page graph has no event \"" + std::string(event) + "\"");
}

void Session::show_page(const char* page_name) {
    // GTK would merely warn about an unknown name and stay on the old page; throwing lets the
    // caller know.
    if (main_stack == nullptr || gtk_stack_get_child_by_name(main_stack, page_name) == nullptr)
        throw std::runtime_error(std::string("The window has no page \"") + page_name + "\"");
    gtk_stack_set_visible_child_name(main_stack, page_name);
}

std::string Session::page() const {
    const char* name = main_stack != nullptr ? gtk_stack_get_visible_child_name(main_stack) : nullptr;
    // A std::string cannot be built from null, so no stack or no visible page gives an empty name.
    return name != nullptr ? name : "";
}

Session& session() {
    // Built on the first call, then shared by every caller.
    static Session the_session;
    return the_session;
}

std::span<const PageStep> page_steps() { return PAGE_STEPS; }

} // namespace gui
