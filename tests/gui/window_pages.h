/*
 * Gives the names of the window's pages as one list fixed at compile time, so that code which goes
 * through the pages takes the same names in the same order.
 */
#pragma once
// Every page of the operator window's stack, by name: the pages that the fitting test lays out
// at each screen size and that the screenshots draw.

#include <array>

namespace window_test {

// The size is written out by hand and has to follow the list. A twentieth name would not compile,
// but with one name fewer the array would still compile and end in a null pointer. The names stand
// without the page_ prefix that the page's widget carries, as in page_display_id_patient. Being
// inline, the array is a single object however many source files include it.
inline constexpr std::array<const char*, 19> WINDOW_PAGES = {"login_clinicien",
                                                             "login_patient",
                                                             "test_type",
                                                             "form_presentiel_1",
                                                             "form_presentiel_2",
                                                             "display_id_patient",
                                                             "test_distance_1",
                                                             "test_distance_2",
                                                             "fin_test",
                                                             "apprentissage_non_concluant",
                                                             "erreur",
                                                             "enregistrer_resultats_clinicien",
                                                             "enregistrer_resultats_patient",
                                                             "demander_cpte_rendu",
                                                             "envoyer_resultats_patient",
                                                             "nouveau_patient",
                                                             "confirmer_suppression",
                                                             "quitter_patient",
                                                             "correspondances"};

} // namespace window_test
