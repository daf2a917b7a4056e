// The operator window's test launch on a 1920x1080 screen, with the scripted engine: the
// confirmation box, every way a battery ends and the page it leads to, the stored patient of
// patient mode, the configuration's language, and the engine's quit screen.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "tests/gui/WindowTest.h"
#include "tests/support/test_helpers.h"
#include "velorin_core/constants.h"
#include "velorin_gui/interface.h"
#include "velorin_store/config.h"

using nlohmann::ordered_json;
using namespace window_test;

namespace {

// Tests that play a battery script what the engine and the patient will do, press a start button,
// then read the page shown, the runner's record and the script's counters. The window, the runner
// and the script are fixture state shared by all the passes of a loop, so a pass that opens a
// window with launch() closes it again. Where the script is renewed the order counts: the script
// first, then the runner built from its factory, then the answers built from that runner, and the
// window last.
struct Launch {
    // Goes into the failure trace with the mode, as in "home button in mode patient".
    const char* name;
    const char* type;
    // Called once the script and the runner have been renewed and before the window opens, so the
    // answers it stores belong to the runner that will be used.
    std::function<void(WindowTest&, Script&, TestRunner&)> script;
    const char* page;
};

class TestLaunch : public WindowTest {
protected:
    // Opens the mode's start page with the confirmation ticked and presses its start button.
    void launch(const std::string& type, bool confirmed = true, const std::string& lang = "fr") {
        open(type, lang);
        const bool clinician = type == "clinicien";
        // Clinician mode opens on its login page, so the patient is prepared and the page with the
        // start button shown directly, skipping the registration forms. Patient mode already opens
        // on the page that holds its start button.
        if (clinician) {
            runner->prepare_patient(stored_patient("Jean"));
            gui::session().show_page("display_id_patient");
        }
        // Set before the click, because the launch reads the box: with confirmed false, the click
        // below has to start nothing.
        set_active("confirm_clinicien", confirmed);
        click(clinician ? "display_id_patient_start" : "login_patient_start");
    }
};

// The start button cannot be pressed until the box is ticked; a press that reaches it anyway
// starts nothing.
TEST_F(TestLaunch, NothingHappensUntilTheConfirmationIsTicked) {
    // Naming std::string as the loop type makes == compare text; with auto, type would be a const
    // char* and the comparisons below would compare addresses.
    for (const std::string type : {"clinicien", "patient"}) {
        const std::string start = type == "clinicien" ? "display_id_patient_start" : "login_patient_start";
        launch(type, false);
        EXPECT_EQ(page(), type == "clinicien" ? "display_id_patient" : "login_patient");
        // The refusal comes before an engine is even built, and it is silent: no dialog opens.
        EXPECT_EQ(script.engines_made, 0);
        EXPECT_TRUE(dialogs.empty());
        EXPECT_FALSE(gtk_widget_get_sensitive(widget(start)));
        set_active("confirm_clinicien");
        EXPECT_TRUE(gtk_widget_get_sensitive(widget(start)));
        // The button follows the box in both directions, so clearing the tick locks it again.
        set_active("confirm_clinicien", false);
        EXPECT_FALSE(gtk_widget_get_sensitive(widget(start)));
        gui::close_window();
    }
}

// A tick made on the clinician page's box must be read through the plain name, and clearing it by
// name must clear the page's box. If the two drifted apart, the operator could tick one box while
// the launch read another.
TEST_F(TestLaunch, TheBoxOfEitherStartPageIsTheOneTheLaunchReads) {
    open("clinicien");
    // Searched below its own page, so a box of the same name on another page cannot be picked up
    // instead.
    GtkWidget* clinician_box = gui::find_child(widget("page_display_id_patient"), "confirm_clinicien");
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(clinician_box), TRUE);
    EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widget("confirm_clinicien"))));
    set_active("confirm_clinicien", false);
    EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(clinician_box)));
}

// Four endings, each in both modes. Only the home button leads to a page that depends on the mode:
// the login page of that mode.
TEST_F(TestLaunch, EachWayABatteryEndsLeadsToItsPage) {
    const auto answering = [](WindowTest&, Script& script, TestRunner& runner) {
        script.patient = right_answers(runner);
    };
    const auto failing_a = [](WindowTest&, Script& script, TestRunner& runner) {
        script.patient = right_answers(runner, "A");
    };
    // Quitting takes two steps: the code given on the slide raises the quit question, and the
    // queued choice answers it.
    const auto going_home = [](WindowTest&, Script& script, TestRunner& runner) {
        script.patient = right_answers(runner);
        script.slide_codes["slides/DiapoTest35.svg"] = {constants::USER_ASK_QUIT};
        script.quit_choices = {constants::USER_CONFIRM_QUIT};
    };
    // The failure is the first code played, so no answers are needed and the runner goes unused.
    const auto breaking = [](WindowTest&, Script& script, TestRunner&) {
        script.patient = play({{constants::PROGRAM_FAILURE}});
    };
    const Launch cases[] = {
        {"success", "clinicien", answering, "fin_test"},
        {"success", "patient", answering, "fin_test"},
        {"learning failed", "clinicien", failing_a, "apprentissage_non_concluant"},
        {"learning failed", "patient", failing_a, "apprentissage_non_concluant"},
        {"home button", "clinicien", going_home, "login_clinicien"},
        {"home button", "patient", going_home, "login_patient"},
        {"engine failure", "clinicien", breaking, "erreur"},
        {"engine failure", "patient", breaking, "erreur"},
    };
    for (const Launch& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " in mode " + c.type);
        // The counters have to start again from zero, or engines_made would be 2 in the second
        // case.
        script = Script{};
        runner = std::make_unique<TestRunner>(data_dir(), "v1.0", script.factory());
        c.script(*this, script, *runner);
        launch(c.type);
        EXPECT_EQ(page(), c.page);
        EXPECT_EQ(script.engines_made, 1);
        EXPECT_EQ(script.engines_alive, 0) << "the engine is released however the battery ends";
        gui::close_window();
    }
}

TEST_F(TestLaunch, ASuccessSetsTheEndPageByModeAndANoteOfZero) {
    const struct {
        const char* type;
        const char* subtitle;
        const char* comment;
    } cases[] = {
        {"clinicien", "Évaluation du clinicien",
         "Commentaires sur le déroulement de la passation\n(Ce champ, non obligatoire, sera restitué sur le compte "
         "rendu)"},
        {"patient", "Auto-évaluation",
         "Commentaires sur le déroulement de la passation\n(Ce champ, non obligatoire, sera restitué sur le compte "
         "rendu du clinicien)"},
    };
    // Only the answers are renewed between the passes: no engine is counted here, so the script
    // and the runner can stay.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        script.patient = right_answers(*runner);
        launch(c.type);
        ASSERT_EQ(page(), "fin_test");
        EXPECT_EQ(label_text("retour_passation_subtitle_id"), c.subtitle);
        EXPECT_EQ(label_text("retour_passation_id"), c.comment);
        EXPECT_EQ((*runner->record())["note"], 0);
        EXPECT_TRUE(runner->record()->contains("testC"));
        gui::close_window();
    }
}

// The first launch is left by the home button, which empties the record down to a note of 0. The
// second one succeeds on the same window, so the name it finds must come from the start button
// preparing the stored patient again.
TEST_F(TestLaunch, PatientModePreparesTheStoredPatientAgainAtEveryLaunch) {
    script.patient = right_answers(*runner);
    // One code is queued for this slide, so the first battery uses it up and the second passes the
    // slide without quitting.
    script.slide_codes["slides/DiapoTest35.svg"] = {constants::USER_ASK_QUIT};
    script.quit_choices = {constants::USER_CONFIRM_QUIT};
    launch("patient");
    ASSERT_EQ(page(), "login_patient");
    EXPECT_EQ(runner->record(), ordered_json({{"note", 0}})) << "home button: the patient data are reset";

    // launch() would open another window; the second start has to happen on the one that has just
    // been reset.
    set_active("confirm_clinicien");
    click("login_patient_start");
    EXPECT_EQ(page(), "fin_test");
    const ordered_json& record = *runner->record();
    EXPECT_EQ(record["prenom"], "Hélène");
    // The preparation gives a new date and a new code, and the full code begins with the six
    // characters of the short code the runner now reports.
    EXPECT_NE(record["testdate"], "2020-01-01-0000");
    EXPECT_EQ(record["code_patient"].get<std::string>().substr(0, 6), runner->patient_short_code());
    EXPECT_NE(record["code_patient"], "D0C0DE");
}

// The battery speaks the configuration's language in either mode: here the protocol folder
// holds an English first slide only, and the other slides fall back to French.
TEST_F(TestLaunch, TheBatteryPlaysInTheConfigurationsLanguage) {
    const std::filesystem::path english = protocol.path() / "Images" / "slides" / "en";
    std::filesystem::create_directories(english);
    test_helpers::write_file(english / "DiapoTest9.svg", "<svg/>");
    const struct {
        const char* type;
        const char* lang;
        const char* first_slide;
    } cases[] = {{"clinicien", "en", "slides/en/DiapoTest9.svg"},
                 {"patient", "en", "slides/en/DiapoTest9.svg"},
                 {"patient", "fr", "slides/DiapoTest9.svg"}};
    // The French case runs last, with the English slide still in place: the configured language
    // decides, not the mere presence of the file.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.lang);
        script = Script{};
        runner = std::make_unique<TestRunner>(data_dir(), "v1.0", script.factory());
        script.patient = right_answers(*runner);
        launch(c.type, true, c.lang);
        EXPECT_EQ(page(), "fin_test");
        // This has to stop the test, since front() on an empty container is undefined.
        ASSERT_FALSE(script.slides.empty());
        EXPECT_EQ(script.slides.front(), c.first_slide);
        gui::close_window();
    }
}

TEST_F(TestLaunch, AnEngineFailureIsLoggedAndShownAsAnInterruptedTest) {
    const struct {
        bool window_opens;
        const char* shown;
    } cases[] = {{true, "Le test a été interrompu"},
                 // The operator is told why, and is not asked about a display nobody measured.
                 {false, "Le test a été interrompu : sa fenêtre n'a pas pu s'ouvrir.\nFermez les autres programmes et "
                         "relancez le test ; le journal dit ce qui a manqué."}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.window_opens ? "window opened" : "window did not open");
        script = Script{};
        runner = std::make_unique<TestRunner>(data_dir(), "v1.0", script.factory());
        // This switch alone separates the two cases: the page and the log entry are the same, and
        // the text shown to the operator differs.
        script.init_succeeds = c.window_opens;
        script.patient = play({{constants::PROGRAM_FAILURE}});
        launch("clinicien");
        EXPECT_EQ(page(), "erreur");
        EXPECT_EQ(label_text("erreur_text"), c.shown);
        const std::string logged = log();
        // The two later searches start from this entry, so the same words logged earlier cannot
        // satisfy them.
        const auto entry = logged.find("Did not finish the test");
        ASSERT_NE(entry, std::string::npos) << logged;
        EXPECT_NE(logged.find(constants::TEST_FAILURE, entry), std::string::npos) << logged;
        EXPECT_NE(logged.find("Call chain", entry), std::string::npos) << logged;
        gui::close_window();
    }
}

TEST_F(TestLaunch, TheQuitButtonOfTheEnginesQuitScreenEndsTheProgram) {
    for (const std::string type : {"clinicien", "patient"}) {
        SCOPED_TRACE(type);
        script = Script{};
        runner = std::make_unique<TestRunner>(data_dir(), "v1.0", script.factory());
        script.patient = right_answers(*runner);
        script.slide_codes["slides/DiapoTest9.svg"] = {constants::USER_ASK_QUIT};
        script.quit_choices = {constants::USER_CONFIRM_QUIT_ALL};
        bool went_on = false;
        // Owned outside the callback, so it still exists when the main loop reaches it after the
        // callback has returned.
        std::unique_ptr<NextTurn> next;
        EXPECT_TRUE(run_start(configuration(type), [&] {
            if (type == "clinicien") {
                runner->prepare_patient(stored_patient("Jean"));
                gui::session().show_page("display_id_patient");
            }
            set_active("confirm_clinicien");
            click(type == "clinicien" ? "display_id_patient_start" : "login_patient_start");
            // If the quit button ended the loop, this turn never comes and went_on stays false.
            // Otherwise it records the fault and ends the loop itself, so the test fails instead
            // of hanging.
            next = std::make_unique<NextTurn>([&] {
                went_on = true;
                gui::quit_main_loop();
            });
        }));
        EXPECT_FALSE(went_on) << "the main loop went on after the quit button";
        EXPECT_EQ(script.engines_alive, 0);
    }
}

} // namespace
