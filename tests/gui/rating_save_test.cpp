// After a test in person: the stars, the final comment and its check, saving, a save that
// fails and is tried again.

#include <filesystem>

#include "tests/gui/FormWindowTest.h"
#include "tests/support/test_helpers.h"
#include "velorin_core/TestRunner.h"
#include "velorin_gui/interface.h"
#include "velorin_gui/test_actions.h"

using nlohmann::ordered_json;

namespace form_window_test {

namespace {

// Each test starts on the rating page after a test in person, with dialogs answered OK in the
// user's place, so that a refused save cannot hold it up.
class AfterTest : public FormWindowTest {
protected:
    void SetUp() override {
        FormWindowTest::SetUp();
        open("clinicien");
        answer_dialogs([](GtkDialog*) { return GTK_RESPONSE_OK; });
        test_in_person();
    }

    GtkTextBuffer* comment() { return gtk_text_view_get_buffer(GTK_TEXT_VIEW(widget("commentairefinal_txtview"))); }
    // Read from the runner's record instead of the star widgets, so a test can tell the stored
    // rating from the one merely shown. It is 0 until a star is pressed.
    int note() const { return (*runner->record())["note"]; }
};

TEST_F(AfterTest, StarsShowTheRatingAClickWouldGiveAndKeepTheClickedOne) {
    EXPECT_EQ(stars_shown(), "-----");
    enum Action { enter, leave, press };
    // The rows run in order on one window, each from the state the row before it left. After star2
    // is pressed the note is 2; entering star4 shows four stars with the note still 2, and leaving
    // goes back to two. The last three rows do the same downwards, from 5 to 1.
    const struct {
        const char* star;
        Action action;
        const char* shown;
        int note;
    } steps[]{
        {"star4", enter, "****-", 0}, {"star4", leave, "-----", 0}, {"star2", press, "**---", 2},
        {"star4", enter, "****-", 2}, {"star4", leave, "**---", 2}, {"star5", press, "*****", 5},
        {"star1", enter, "*----", 5}, {"star1", leave, "*****", 5}, {"star1", press, "*----", 1},
    };
    for (const auto& step : steps) {
        if (step.action == press)
            click(step.star);
        else
            hover(step.star, step.action == enter);
        EXPECT_EQ(stars_shown(), step.shown) << step.star << " " << static_cast<int>(step.action);
        EXPECT_EQ(note(), step.note) << step.star << " " << static_cast<int>(step.action);
    }
}

TEST_F(AfterTest, SavingWantsARatingAndAtMost350Characters) {
    click("fin_test_next"); // no star, no comment
    EXPECT_EQ(page(), "fin_test");
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].primary, "Note test manquante");
    EXPECT_EQ(dialogs[0].secondary, "Merci de donner une note au test, et de vérifier que vos commentaires font moins "
                                    "de 350 caractères");
    EXPECT_TRUE(dialogs[0].transient_for_main_window);

    // Typed or pasted, the comment never holds more than 350 characters.
    const std::string comment_text = std::string(349, 'c') + "é";
    // 349 letters and one "é" are 350 characters but 351 bytes in UTF-8, so the text is kept whole
    // only if the limit counts characters. It fills the box exactly: the single "x" and then the
    // 100 letters must both leave it unchanged.
    gtk_text_buffer_insert_at_cursor(comment(), comment_text.c_str(), -1);
    gtk_text_buffer_insert_at_cursor(comment(), "x", -1);
    EXPECT_EQ(gui::text_of(comment()), comment_text);
    gtk_text_buffer_insert_at_cursor(comment(), std::string(100, 'y').c_str(), -1);
    EXPECT_EQ(gui::text_of(comment()), comment_text);

    click("star3");
    click("fin_test_next");
    // Still the one dialog of the refused click above: this time nothing is asked.
    EXPECT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(page(), "enregistrer_resultats_clinicien");
    EXPECT_EQ(label_text("code_patient2"), runner->patient_short_code());
    EXPECT_EQ((*runner->record())["commentairefinal"], comment_text);
    EXPECT_EQ(note(), 3);
    EXPECT_EQ(gui::text_of(comment()), "");
}

// The results folder is a file for a while: nothing can be written into it, not even by root.
TEST_F(AfterTest, AFailedSaveIsSaidAndTheSameTestCanBeSavedAgain) {
    click("star4");
    click("fin_test_next");
    ASSERT_EQ(page(), "enregistrer_resultats_clinicien");
    // A copy, not a reference: it is compared below with the record after the failed save, to
    // prove that nothing was lost.
    const ordered_json before = *runner->record();
    // Appending an empty name makes the path end with a separator, and parent_path() then drops
    // it: both "/a/b" and "/a/b/" become "/a/b". A plain file could not be created under a name
    // ending with a separator.
    const std::filesystem::path results = (runner->results_dir() / "").parent_path();
    std::filesystem::remove_all(results);
    test_helpers::write_file(results, "");
    click("enregistrer_clinicien_save");
    EXPECT_EQ(page(), "enregistrer_resultats_clinicien");
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].primary, "Échec de l'enregistrement");
    EXPECT_NE(dialogs[0].secondary.find("Les résultats n'ont pas été enregistrés."), std::string::npos);
    EXPECT_NE(dialogs[0].secondary.find("Détails de l'erreur :"), std::string::npos);
    EXPECT_EQ(*runner->record(), before);
    EXPECT_NE(log().find("Saving the results failed"), std::string::npos);

    // The file has to go first, because create_directories() fails on a path that exists and is
    // not a folder.
    std::filesystem::remove(results);
    std::filesystem::create_directories(results);
    click("enregistrer_clinicien_save");
    EXPECT_EQ(page(), "demander_cpte_rendu");
    EXPECT_EQ(dialogs.size(), 1u) << dialogs.back().secondary;
    EXPECT_TRUE(std::filesystem::exists(runner->result_file()));
    EXPECT_FALSE(runner->record()->contains("nom"));
}

// An installation built without the service's key holds the repository's placeholder: a
// result sealed to it could never be read, so nothing is saved and the window says why.
TEST_F(AfterTest, ThePlaceholderKeyRefusesTheSaveAndTheServicesKeySavesIt) {
    click("star4");
    click("fin_test_next");
    ASSERT_EQ(page(), "enregistrer_resultats_clinicien");
    // The key is swapped in the test's protocol folder, which leaves the source tree alone.
    // copy_file() reports an error on an existing target unless told to overwrite it.
    const std::filesystem::path key = protocol.path() / "public.pem";
    std::filesystem::copy_file(std::filesystem::path(VELORIN_SOURCE_ROOT) / "velorin_core" / "public.pem", key,
                               std::filesystem::copy_options::overwrite_existing);
    const std::filesystem::path results = runner->results_dir();
    const std::filesystem::path correspondance = results / ".." / TestRunner::CORRESPONDANCE_FILE;
    // Noted beforehand instead of assumed: the refused save must neither create nor remove this
    // file.
    const bool had_correspondance = std::filesystem::exists(correspondance);

    click("enregistrer_clinicien_save");
    EXPECT_EQ(page(), "enregistrer_resultats_clinicien");
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].primary, "Échec de l'enregistrement");
    EXPECT_TRUE(dialogs[0].secondary.starts_with("Cette installation n'a pas de clé de service : les résultats ne "
                                                 "pourraient être lus par personne."))
        << dialogs[0].secondary;
    EXPECT_TRUE(std::filesystem::is_empty(results));
    EXPECT_EQ(std::filesystem::exists(correspondance), had_correspondance);
    EXPECT_NE(log().find("Saving the results refused"), std::string::npos) << log();
    EXPECT_NE(log().find("this installation has no service key: results could not be read by anyone"),
              std::string::npos)
        << log();

    // The key changes under the same window and runner, so the second click succeeds only if the
    // save reads the file again instead of keeping the key it refused.
    std::filesystem::copy_file(test_helpers::service_public_key(), key,
                               std::filesystem::copy_options::overwrite_existing);
    click("enregistrer_clinicien_save");
    EXPECT_EQ(page(), "demander_cpte_rendu");
    EXPECT_TRUE(std::filesystem::exists(runner->result_file()));
}

} // namespace

} // namespace form_window_test
