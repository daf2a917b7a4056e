// The patient form's handlers in the real window: names corrected while they are typed, the
// masks, the lists and buttons, the e-mail entry, the note's limit, the reset, and the
// correspondence viewer's page.

#include <cstdlib>
#include <vector>

#include <X11/keysym.h>

#include "tests/gui/FormWindowTest.h"
#include "tests/support/XInput.h"

#include "tests/support/test_helpers.h"
#include "velorin_core/correspondance_csv.h"
#include "velorin_gui/correspondance_viewer.h"
#include "velorin_gui/interface.h"
#include "velorin_gui/test_actions.h"

using nlohmann::ordered_json;

namespace form_window_test {

namespace {

class Form : public FormWindowTest {
protected:
    void SetUp() override {
        FormWindowTest::SetUp();
        open("clinicien");
        answer_dialogs([](GtkDialog*) { return GTK_RESPONSE_OK; });
    }

    // From the identity page, through the (scripted) battery, a rating of three stars and the
    // save, to the page that offers a report.
    void run_battery_and_save() {
        set_active("confirm_clinicien");
        click("display_id_patient_start");
        click("star3");
        click("fin_test_next");
        click("enregistrer_clinicien_save");
        ASSERT_EQ(page(), "demander_cpte_rendu");
    }
};

TEST_F(Form, NamesAreCorrectedWhileTheyAreTyped) {
    const struct {
        const char* entry;
        std::string typed;
        std::string shown;
        std::string stored;
    } cases[]{
        {"nom", "o'brien", "O BRIEN", "O BRIEN"},
        {"nom", "le   gall", "LE GALL", "LE GALL"},
        {"prenom", "jean _ pierre", "Jean-Pierre", "Jean-Pierre"},
        {"prenom", "MARIE claire", "Marie Claire", "Marie Claire"},
        {"prenom", "élo\u00EFse", "Éloïse", "Éloïse"},
    };
    for (const auto& c : cases) {
        clear_entry(c.entry);
        type_keys(c.entry, c.typed);
        EXPECT_EQ(entry_text(c.entry), c.shown) << c.typed;
        EXPECT_EQ(record()[c.entry], c.stored) << c.typed;
        EXPECT_FALSE(marked_invalid(c.entry)) << c.typed;
    }

    // One letter is no name: the entry keeps it, marked, and the record its last name.
    gtk_entry_set_text(GTK_ENTRY(widget("nom")), "x");
    EXPECT_EQ(entry_text("nom"), "x");
    EXPECT_TRUE(marked_invalid("nom"));
    EXPECT_EQ(record()["nom"], "LE GALL");
}

TEST_F(Form, ANameIsMaskedWhileItIsNotEdited) {
    type_keys("nom", "dupont");
    focus("nom", false);
    EXPECT_EQ(entry_text("nom"), "******");
    EXPECT_EQ(record()["nom"], "DUPONT"); // the mask is no name
    focus("nom", true);
    EXPECT_EQ(entry_text("nom"), "DUPONT");

    // After a rejected edit the mask has the length of the last accepted name.
    gtk_entry_set_text(GTK_ENTRY(widget("nom")), "x");
    focus("nom", false);
    EXPECT_EQ(entry_text("nom"), "******");
    focus("nom", true);
    EXPECT_EQ(entry_text("nom"), "DUPONT");

    type_keys("prenom", "zoé");
    focus("prenom", false);
    EXPECT_EQ(entry_text("prenom"), "***");
}

TEST_F(Form, ListsAndButtonsFillTheRecord) {
    GtkTreeModel* years = gtk_combo_box_get_model(GTK_COMBO_BOX(widget("annee_naissance")));
    const int current = current_year();
    EXPECT_EQ(gtk_tree_model_iter_n_children(years, nullptr), current - 1900);
    EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(widget("annee_naissance"))), -1);
    choose("annee_naissance", std::to_string(current).c_str());
    choose("annee_naissance", "1901");

    // The year first, then the month: the date comes with the second choice.
    choose("annee_naissance", "1990");
    EXPECT_FALSE(record().contains("date_naissance"));
    choose("mois_naissance", "5");
    EXPECT_EQ(record()["date_naissance"], "5/1990");
    choose("annee_naissance", "1991");
    EXPECT_EQ(record()["date_naissance"], "5/1991");

    set_active("feminin_cb");
    EXPECT_EQ(record()["sexe"], gtk_button_get_label(GTK_BUTTON(widget("feminin_cb"))));
    set_active("hidden_sex_cb"); // leaves no visible choice and the record as it was
    EXPECT_EQ(record()["sexe"], gtk_button_get_label(GTK_BUTTON(widget("feminin_cb"))));
    set_active("gaucher_cb");
    EXPECT_EQ(record()["lateralite"], gtk_button_get_label(GTK_BUTTON(widget("gaucher_cb"))));

    choose("ncs_combo_text", "bac+3");
    choose("langue1", "fr");
    choose("langue2", "ar");
    EXPECT_EQ(record()["etudes"], "bac+3");
    EXPECT_EQ(record()["langue1"], "fr");
    EXPECT_EQ(record()["langue2"], "ar");
    gtk_combo_box_set_active(GTK_COMBO_BOX(widget("langue2")), -1);
    EXPECT_TRUE(record()["langue2"].is_null());
}

// The year list stepped with the keyboard (keys through the X server) past the upper age limit
// and back: while the lists show a refused date, the record holds none, the page check names
// it, and both lists are marked; back within the limit, the date shown is the one stored, up
// to the correspondence row.
TEST_F(Form, ABirthDateSteppedPastTheAgeLimitLeavesNoDateUntilItIsValidAgain) {
    // With the limits 13 and 66, a January birth is refused from 66 whole years on.
    const int oldest = current_year() - 65;
    script.patient = right_answers(*runner);
    gui::session().show_page("test_type");
    click("test_type_presentiel");
    fill_first_page();
    choose("mois_naissance", "1");
    choose("annee_naissance", std::to_string(oldest + 1).c_str());
    ASSERT_EQ(record()["date_naissance"], "1/" + std::to_string(oldest + 1));

    gtk_window_present(gui::session().window_main);
    ASSERT_TRUE(window_test::spin_until([] { return gtk_window_is_active(gui::session().window_main) == TRUE; }));
    GtkComboBox* years = GTK_COMBO_BOX(widget("annee_naissance"));
    gtk_widget_grab_focus(GTK_WIDGET(years));
    test_support::XInput keyboard(std::getenv("DISPLAY"));
    const auto step = [&](unsigned long key, int year) {
        keyboard.tapKey(key);
        ASSERT_TRUE(window_test::spin_until([&] { return gtk_combo_box_get_active_id(years) == std::to_string(year); }))
            << "the list did not step to " << year;
    };

    step(XK_Down, oldest);
    EXPECT_EQ(record()["date_naissance"], "1/" + std::to_string(oldest));
    EXPECT_FALSE(marked_invalid("annee_naissance"));

    step(XK_Down, oldest - 1);
    EXPECT_FALSE(record().contains("date_naissance"));
    EXPECT_TRUE(marked_invalid("annee_naissance"));
    EXPECT_TRUE(marked_invalid("mois_naissance"));
    click("form_presentiel_1_next");
    EXPECT_EQ(page(), "form_presentiel_1");
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_TRUE(dialogs[0].secondary.ends_with("À corriger :\n• Date de naissance")) << dialogs[0].secondary;

    step(XK_Up, oldest);
    EXPECT_EQ(record()["date_naissance"], "1/" + std::to_string(oldest));
    EXPECT_FALSE(marked_invalid("annee_naissance"));
    EXPECT_FALSE(marked_invalid("mois_naissance"));

    click("form_presentiel_1_next");
    fill_second_page();
    click("form_presentiel_2_next");
    ASSERT_EQ(page(), "display_id_patient");
    ASSERT_NO_FATAL_FAILURE(run_battery_and_save());
    EXPECT_EQ(correspondance_csv::parse(test_helpers::read_file(runner->csv_path())).back().at(3),
              "1/" + std::to_string(oldest));
    EXPECT_EQ(dialogs.size(), 1u);
}

TEST_F(Form, TheEmailEntryAcceptsWhatTheMailCanSend) {
    // Start-up put the configuration's clinician code, an address, into the entry.
    EXPECT_EQ(record()["clinicien_email"], "dr.house@clinique.fr");
    EXPECT_FALSE(marked_invalid("email_entry"));

    const struct {
        std::string typed;
        bool valid;
        std::string stored;
    } cases[]{
        {" m.martin@cabinet.fr ", true, "m.martin@cabinet.fr"},
        {"Dr Martin <m.martin@cabinet.fr>", false, "m.martin@cabinet.fr"},
        {"m.martin@", false, "m.martin@cabinet.fr"},
        {"m.martin@cabinetfr", false, "m.martin@cabinet.fr"},
        {"j.roux@hopital.fr", true, "j.roux@hopital.fr"},
    };
    for (const auto& c : cases) {
        type_text("email_entry", c.typed);
        EXPECT_EQ(marked_invalid("email_entry"), !c.valid) << c.typed;
        EXPECT_EQ(record()["clinicien_email"], c.stored) << c.typed;
    }
}

// A clinician code that is not an address ("Dr M") would open every form with the e-mail
// field marked wrong: it stays out of the field. The page still needs an address, empty or
// wrongly typed, since a test saved without one could never have its report requested.
TEST_F(FormWindowTest, AClinicianCodeThatIsNotAnAddressLeavesTheEmailFieldEmpty) {
    ordered_json config = window_test::configuration("clinicien");
    config["clinicien"] = "Dr M";
    open_with(config);
    EXPECT_EQ(entry_text("email_entry"), "");
    EXPECT_FALSE(marked_invalid("email_entry"));
    EXPECT_FALSE(record().contains("clinicien_email"));

    answer_dialogs([](GtkDialog*) { return GTK_RESPONSE_OK; });
    gui::session().show_page("test_type");
    click("test_type_presentiel");
    fill_first_page();
    for (const char* typed : {"", "dr.martin@cabinetfr"}) {
        type_text("email_entry", typed);
        const std::size_t shown = dialogs.size();
        click("form_presentiel_1_next");
        EXPECT_EQ(page(), "form_presentiel_1") << typed;
        ASSERT_EQ(dialogs.size(), shown + 1) << typed;
        EXPECT_TRUE(dialogs.back().secondary.ends_with("À corriger :\n• Adresse e-mail du clinicien"))
            << dialogs.back().secondary;
    }
    type_text("email_entry", "dr.martin@cabinet.fr");
    click("form_presentiel_1_next");
    EXPECT_EQ(page(), "form_presentiel_2");
    EXPECT_EQ(record()["clinicien_email"], "dr.martin@cabinet.fr");
}

TEST_F(Form, TheClinicianNoteKeepsItsFirst350Characters) {
    GtkTextBuffer* note = gtk_text_view_get_buffer(GTK_TEXT_VIEW(widget("remarquesformulaire_txtview")));
    const std::string first(349, 'e');
    gtk_text_buffer_insert_at_cursor(note, first.c_str(), -1);
    gtk_text_buffer_insert_at_cursor(note, "é", -1);
    EXPECT_EQ(record()["remarquesformulaire"], first + "é");
    gtk_text_buffer_insert_at_cursor(note, "x", -1); // the 351st character goes at once
    EXPECT_EQ(gui::text_of(note), first + "é");
    EXPECT_EQ(record()["remarquesformulaire"], first + "é");

    gtk_text_buffer_set_text(note, "", 0);
    const std::string pasted(400, 'p');
    gtk_text_buffer_insert_at_cursor(note, pasted.c_str(), -1);
    EXPECT_EQ(record()["remarquesformulaire"], std::string(350, 'p'));
}

TEST_F(Form, ResetClearsTheFormAndStartsANewRecord) {
    fill_first_page();
    fill_second_page();
    type_text("email_entry", "j.roux@hopital.fr");
    set_active("confirm_clinicien");
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(widget("remarquesformulaire_txtview"))), "Note",
                             -1);
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(widget("commentairefinal_txtview"))), "Fin", -1);
    runner->begin_record();
    runner->set_note(3);
    gui::show_rating(widget("stars_box"), 3);
    gtk_label_set_text(GTK_LABEL(widget("demander_compte_rendu_label")), "Envoi en cours...");
    gui::session().email_sent = true;

    gui::reset_patient_data();

    EXPECT_EQ(entry_text("prenom"), "");
    EXPECT_EQ(entry_text("nom"), "");
    // The emptied entries were rejected values of the old record.
    EXPECT_TRUE(marked_invalid("prenom"));
    EXPECT_TRUE(marked_invalid("nom"));
    for (const char* list : {"mois_naissance", "annee_naissance", "ncs_combo_text", "langue1", "langue2"})
        EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(widget(list))), -1) << list;
    for (const char* hidden : {"hidden_sex_cb", "hidden_lateralite_cb", "retest_hidden"})
        EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widget(hidden)))) << hidden;
    EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widget("confirm_clinicien"))));
    EXPECT_EQ(label_text("demander_compte_rendu_label"), "Demander un compte rendu");
    EXPECT_EQ(stars_shown(), "-----");
    EXPECT_EQ(gui::text_of(gtk_text_view_get_buffer(GTK_TEXT_VIEW(widget("commentairefinal_txtview")))), "");
    EXPECT_EQ(gui::text_of(gtk_text_view_get_buffer(GTK_TEXT_VIEW(widget("remarquesformulaire_txtview")))), "");
    EXPECT_FALSE(gui::session().email_sent);
    EXPECT_EQ(runner->record(), (ordered_json{{"note", 0}}));
    EXPECT_EQ(pending_mois(), "");
    EXPECT_EQ(pending_annee(), "");

    // The new record: the clinician, empty names, the version, and the address carried over.
    EXPECT_EQ(record(), (ordered_json{{"clinicien", "dr.house@clinique.fr"},
                                      {"prenom", ""},
                                      {"nom", ""},
                                      {"clinicien_email", "j.roux@hopital.fr"},
                                      {"velorin_version", gui::get_version()}}));
    EXPECT_EQ(entry_text("email_entry"), "j.roux@hopital.fr");
}

// Accented names typed on the keyboard, from the form to the patient code, the
// correspondence file and its viewer. The codes were worked out apart from this program:
// SHA-256 over the UTF-8 bytes of nom, prenom and birth date with only A to Z lower-cased.
TEST_F(Form, AccentedNamesTypedOnTheKeyboardKeepTheirLettersUpToTheViewer) {
    const struct {
        std::string typed_prenom;
        std::string typed_nom;
        std::string prenom;
        std::string nom;
        std::string code;
    } cases[]{
        {"hélène", "françois", "Hélène", "FRANÇOIS", "A296B5"},
        {"agnès-zoë", "œillet", "Agnès-Zoë", "ŒILLET", "176B5F"},
        {"jürgen", "d’artagnan", "Jürgen", "D’ARTAGNAN", "16681F"},
    };
    script.patient = right_answers(*runner);
    gui::session().show_page("test_type");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nom);
        click("test_type_presentiel");
        press_keys("prenom", c.typed_prenom);
        press_keys("nom", c.typed_nom);
        EXPECT_EQ(entry_text("nom"), c.nom);
        focus("nom", false);
        // A letter is one mask character, however many bytes it takes.
        EXPECT_EQ(entry_text("nom"), std::string(g_utf8_strlen(c.nom.c_str(), -1), '*'));
        EXPECT_EQ(record()["prenom"], c.prenom);
        EXPECT_EQ(record()["nom"], c.nom);
        choose("mois_naissance", "3");
        choose("annee_naissance", "1980");
        set_active("masculin_cb");
        set_active("gaucher_cb");
        choose("ncs_combo_text", "bac");
        click("form_presentiel_1_next");
        fill_second_page();
        click("form_presentiel_2_next");
        ASSERT_EQ(page(), "display_id_patient");
        EXPECT_EQ(label_text("code_patient"), c.code);

        ASSERT_NO_FATAL_FAILURE(run_battery_and_save());
        click("pas_de_compte_rendu_button");
        ASSERT_EQ(page(), "nouveau_patient");
        EXPECT_EQ(correspondance_csv::parse(test_helpers::read_file(runner->csv_path())).back(),
                  (correspondance_csv::Row{c.code, c.nom, c.prenom, "3/1980", runner->record()->at("testdate"),
                                           "presentiel", "expert-v1"}));
        click("nouveau_patient_button");
    }
    EXPECT_TRUE(dialogs.empty()) << dialogs.front().primary;

    gui::session().show_page("nouveau_patient");
    click("nouveau_patient_correspondances");
    GList* shown = gtk_container_get_children(GTK_CONTAINER(widget("correspondances_viewer")));
    ASSERT_NE(shown, nullptr);
    CorrespondanceViewer& viewer = CorrespondanceViewer::of(GTK_WIDGET(shown->data));
    g_list_free(shown);
    const struct {
        const char* search;
        std::vector<std::string> names;
    } searches[]{
        {"", {"FRANÇOIS", "ŒILLET", "D’ARTAGNAN"}},
        {"ç", {"FRANÇOIS"}},
        {"œ", {"ŒILLET"}},
        {"zoë", {"ŒILLET"}},
        {"’a", {"D’ARTAGNAN"}},
        {"ÜRG", {"D’ARTAGNAN"}},
        {"hèl", {}},
    };
    for (const auto& s : searches) {
        gtk_entry_set_text(GTK_ENTRY(viewer.search_entry), s.search);
        std::vector<std::string> names;
        GtkTreeIter row;
        for (gboolean more = gtk_tree_model_get_iter_first(viewer.sorted.get(), &row); more;
             more = gtk_tree_model_iter_next(viewer.sorted.get(), &row)) {
            gchar* nom = nullptr;
            gtk_tree_model_get(viewer.sorted.get(), &row, 1, &nom, -1);
            names.emplace_back(nom);
            g_free(nom);
        }
        EXPECT_EQ(names, s.names) << s.search;
    }
}

// The correspondence page shows the file as the runner wrote it, one viewer at a time.
TEST_F(Form, TheCorrespondencePageShowsTheFileOfTheMoment) {
    runner->prepare_patient(ordered_json{{"clinicien", "c"},
                                         {"nom", "DUPONT;MARTIN"},
                                         {"prenom", "Jean|Paul"},
                                         {"date_naissance", "3/1980"},
                                         {"mode", "presentiel"},
                                         {"version", "expert-v1"}});
    runner->append_patient_to_csvlog();
    click("login_clinicien_correspondances");
    EXPECT_EQ(page(), "correspondances");
    GtkWidget* container = widget("correspondances_viewer");
    auto viewers = [container] {
        GList* children = gtk_container_get_children(GTK_CONTAINER(container));
        std::vector<GtkWidget*> found;
        for (GList* child = children; child; child = child->next)
            found.push_back(GTK_WIDGET(child->data));
        g_list_free(children);
        return found;
    };
    ASSERT_EQ(viewers().size(), 1u);
    EXPECT_EQ(gtk_tree_model_iter_n_children(CorrespondanceViewer::of(viewers()[0]).sorted.get(), nullptr), 1);

    runner->prepare_patient(ordered_json{{"clinicien", "c"},
                                         {"nom", "ROUX"},
                                         {"prenom", "Zoé"},
                                         {"date_naissance", "4/1970"},
                                         {"mode", "distanciel"},
                                         {"version", "expert-v1"}});
    runner->append_patient_to_csvlog();
    click("login_clinicien_correspondances");
    ASSERT_EQ(viewers().size(), 1u);
    EXPECT_EQ(gtk_tree_model_iter_n_children(CorrespondanceViewer::of(viewers()[0]).sorted.get(), nullptr), 2);
    EXPECT_TRUE(dialogs.empty());
}

TEST_F(Form, ACorrespondenceFileThatCannotBeReadIsSaidAndLeftAsItIs) {
    const std::string damaged = "code;nom;prenom\r\nA1;|DUPONT;Jean\r\n";
    test_helpers::write_file(runner->csv_path(), damaged);
    gui::session().show_page("test_type");
    click("test_type_correspondances");
    EXPECT_EQ(page(), "test_type");
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].primary, "Correspondances illisibles");
    EXPECT_NE(dialogs[0].secondary.find("is damaged: row 2"), std::string::npos) << dialogs[0].secondary;
    EXPECT_TRUE(dialogs[0].transient_for_main_window);
    EXPECT_EQ(test_helpers::read_file(runner->csv_path()), damaged);
    EXPECT_NE(log().find("Cannot show the correspondence file"), std::string::npos);
}

} // namespace

} // namespace form_window_test

int main(int argc, char** argv) { return window_test::run_all(argc, argv, 1920, 1080); }
