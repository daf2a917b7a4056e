// The operator's warning before a battery on a screen that cannot be timed to the frame, in
// the real window, with a scripted display check: both answers in clinician mode, and no
// question in patient mode.

#include <string>
#include <vector>

#include "tests/gui/WindowTest.h"
#include "velorin_gui/interface.h"

using namespace window_test;

namespace {

// What the check finds under Xvfb: Mesa's software renderer, presents that follow no refresh.
const DisplayCheck UNTIMED{.width = 1920,
                           .height = 1080,
                           .renderer = "opengl",
                           .renderer_flags = 0xe,
                           .presents = 57,
                           .interval_mean_ms = 15.9,
                           .interval_sd_ms = 3.7,
                           .gl_renderer = "llvmpipe (LLVM 15.0.6, 256 bits)",
                           .judged_by = DisplayCheck::Judged::software_renderer,
                           .not_synchronised_because = DisplayCheck::Unsynchronised::software_renderer};

// A hardware driver's display whose blanks the presents follow, at 60 Hz, steadily.
DisplayCheck synchronised(DisplayCheck display) {
    // Only the fields that differ are overwritten; the size, renderer flags and number of presents
    // stay as given. From UNTIMED, the interval's spread falls from 3.7 ms to 0.2 ms and the
    // unknown refresh rate becomes 60 Hz.
    display.gl_renderer = "Mesa Intel(R) UHD Graphics 620 (KBL GT2)";
    display.judged_by = DisplayCheck::Judged::vblank_counter;
    display.vsync = true;
    display.not_synchronised_because = DisplayCheck::Unsynchronised::none;
    display.refresh_hz = 60;
    display.interval_sd_ms = 0.2;
    return display;
}

// Each case calls prepare, then launch, then closes the window. The window is opened on the
// current runner, and prepare replaces that runner, so no window may remain open from the case
// before.
class DisplayWarning : public WindowTest {
protected:
    // A fresh runner whose engine finds `display`, playing a patient who answers rightly.
    void prepare(const DisplayCheck& display) {
        // A new Script also restarts the engine counts, so each case's expectations count from
        // zero.
        script = Script{};
        script.display = display;
        runner = std::make_unique<TestRunner>(data_dir(), "v1.0", script.factory());
        // The patient comes last because right_answers needs the new runner.
        script.patient = right_answers(*runner);
        dialogs.clear();
    }

    void launch(const std::string& type) {
        open(type);
        const bool clinician = type == "clinicien";
        if (clinician) {
            // The clinician's record is handed straight to the runner and the start page shown,
            // which passes over the form. In patient mode the record comes with the configuration
            // that open installs.
            runner->prepare_patient(stored_patient("Jean"));
            gui::session().show_page("display_id_patient");
        }
        // The confirmation is ticked before the start button is clicked, as an operator would do
        // it.
        set_active("confirm_clinicien");
        click(clinician ? "display_id_patient_start" : "login_patient_start");
    }
};

TEST_F(DisplayWarning, TheClinicianRunsTheBatteryAllTheSameOrCancelsIt) {
    // `engines` counts those made in the case: one for the display check, and a second for the
    // battery if the operator goes on. Closing the dialog must have the same effect as cancelling.
    const struct {
        const char* name;
        int answer;
        const char* page;
        int engines;
        bool ran;
        const char* logged;
    } cases[] = {
        {"Lancer quand même", GTK_RESPONSE_ACCEPT, "fin_test", 2, true,
         "The operator runs the battery on this screen all the same"},
        {"Annuler", GTK_RESPONSE_CANCEL, "display_id_patient", 1, false,
         "The operator cancelled the battery on this screen"},
        {"dialog closed", GTK_RESPONSE_DELETE_EVENT, "display_id_patient", 1, false,
         "The operator cancelled the battery on this screen"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The log grows through all the cases, and two of them expect the same sentence. Searching
        // from this offset keeps an earlier case's entry from satisfying a later one.
        const std::size_t logged_before = log().size();
        prepare(UNTIMED);
        answer_dialogs([&](GtkDialog*) {
            EXPECT_EQ(script.engines_alive, 0) << "the engine's window is gone while the clinician answers";
            return c.answer;
        });
        launch("clinicien");
        // Fatal, unlike most checks here, because dialogs[0] is read next.
        ASSERT_EQ(dialogs.size(), 1u);
        const SeenDialog& warning = dialogs[0];
        EXPECT_EQ(warning.primary, "Cet écran ne permet pas de dater l'apparition des images à l'image près.");
        // One line per finding, then the consequence: no synchronisation, a spread of 3.7 ms, and
        // a refresh rate given as unknown because UNTIMED sets none.
        EXPECT_EQ(warning.secondary, "Les images ne suivent pas le rafraîchissement de l'écran : elles sont dessinées "
                                     "par un rendu logiciel, qui ne peut pas l'attendre.\n"
                                     "L'intervalle entre deux images varie trop (écart type en ms) : 3.7\n"
                                     "Fréquence de rafraîchissement (Hz) : inconnue\n"
                                     "Chaque temps de réaction pourra être décalé d'une image au plus.");
        EXPECT_EQ(warning.buttons, (std::vector<std::string>{"Annuler", "Lancer quand même"}));
        EXPECT_TRUE(warning.transient_for_main_window);
        EXPECT_TRUE(warning.popup_style);
        EXPECT_EQ(page(), c.page);
        EXPECT_EQ(script.engines_made, c.engines);
        EXPECT_EQ(script.engines_alive, 0);
        // Only a battery that ran leaves "testC" in the record; the display's findings, checked
        // next, are there even after a cancellation.
        EXPECT_EQ(runner->record()->contains("testC"), c.ran);
        EXPECT_EQ((*runner->record())["display"]["vsync"], false);
        EXPECT_NE(log().find(c.logged, logged_before), std::string::npos) << log();
        gui::close_window();
    }
}

TEST_F(DisplayWarning, NoQuestionOnATimedScreenNorInPatientMode) {
    // An untimed screen in clinician mode is the one pairing that asks, so it is absent here.
    const struct {
        const char* type;
        bool timed;
    } cases[] = {{"clinicien", true}, {"patient", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        prepare(c.timed ? synchronised(UNTIMED) : UNTIMED);
        // Cancel is the telling answer: if a question did come up, the battery would stop and the
        // page check below would fail too.
        answer_dialogs([](GtkDialog*) { return GTK_RESPONSE_CANCEL; });
        launch(c.type);
        EXPECT_TRUE(dialogs.empty());
        EXPECT_EQ(page(), "fin_test");
        // With no question in between, a single engine serves both the check and the battery.
        EXPECT_EQ(script.engines_made, 1);
        EXPECT_EQ((*runner->record())["display"]["vsync"], c.timed);
        gui::close_window();
    }
    // Patient mode puts the finding in the log instead of asking. The entry can be looked for
    // after the loop because only the patient case has the software renderer as its cause.
    EXPECT_NE(log().find("This screen cannot time a picture's onset to the frame (not synchronised: the pictures are "
                         "drawn by a software renderer"),
              std::string::npos)
        << log();
}

// The warning names only what keeps this screen from being timed: a fault the screen does not
// have, named all the same, would teach the clinician to ignore the warning.
TEST_F(DisplayWarning, TheWarningNamesOnlyWhatIsWrong) {
    // Each display starts from the synchronised one and is given a single fault, so exactly one
    // finding is expected.
    const struct {
        const char* name;
        DisplayCheck display;
        const char* findings;
    } cases[] = {
        {"slow screen",
         [] {
             DisplayCheck display = synchronised(UNTIMED);
             // The presents still follow the blanks, steadily, but at 30 Hz instead of 60.
             display.refresh_hz = 30;
             return display;
         }(),
         "Fréquence de rafraîchissement (Hz) : 30\n"},
        {"unsteady presents",
         [] {
             DisplayCheck display = synchronised(UNTIMED);
             // Only the spread changes, from 0.2 ms to 2.4 ms; the refresh rate stays at 60 Hz and
             // goes unmentioned.
             display.interval_sd_ms = 2.4;
             return display;
         }(),
         "L'intervalle entre deux images varie trop (écart type en ms) : 2.4\n"},
        {"presents paced by a throttle, not by the vertical blank",
         [] {
             DisplayCheck display = synchronised(UNTIMED);
             display.vsync = false;
             display.judged_by = DisplayCheck::Judged::vblank_counter;
             // The cause selects the end of the sentence: the same opening as for UNTIMED, but
             // followed by the timing of the presents instead of the software renderer.
             display.not_synchronised_because = DisplayCheck::Unsynchronised::not_just_after_vblank;
             return display;
         }(),
         "Les images ne suivent pas le rafraîchissement de l'écran : elles ne s'affichent pas juste après un "
         "rafraîchissement.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        prepare(c.display);
        answer_dialogs([](GtkDialog*) { return GTK_RESPONSE_CANCEL; });
        launch("clinicien");
        ASSERT_EQ(dialogs.size(), 1u);
        // The whole text is compared, so a finding too many fails the test just as a missing one
        // does.
        EXPECT_EQ(dialogs[0].secondary,
                  std::string(c.findings) + "Chaque temps de réaction pourra être décalé d'une image au plus.");
        gui::close_window();
    }
}

} // namespace
