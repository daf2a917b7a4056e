// The record's values as the service reads them: every choice the form offers in the UI
// definition is known to the service under the code or label that the form stores, with the
// text the form shows; and the test date in its two written forms.

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <string>
#include <vector>

#include "tests/support/test_helpers.h"
#include "tools/service/record_values.h"

using record_values::Field;

namespace {

// The form's choices: a list stores its item's id, a radio button the label it shows.
struct Choices {
    const char* key;
    Field field;
    std::vector<const char*> widgets;
    bool lists; // lists (their items) or radio buttons (their labels)
};

struct Offered {
    std::string stored;
    std::string shown;
};

std::vector<Offered> offered_by(const pugi::xml_document& ui, const Choices& choices) {
    std::vector<Offered> offered;
    for (const char* widget : choices.widgets) {
        const pugi::xml_node object = ui.find_node([widget](const pugi::xml_node& node) {
            return std::string_view(node.name()) == "object" &&
                   std::string_view(node.attribute("id").value()) == widget;
        });
        EXPECT_TRUE(object) << "the UI definition has no " << widget;
        if (choices.lists) {
            for (const pugi::xml_node& item : object.child("items").children("item"))
                offered.push_back({item.attribute("id").value(), item.child_value()});
        } else {
            const std::string label = object.find_child_by_attribute("property", "name", "label").child_value();
            offered.push_back({label, label});
        }
    }
    return offered;
}

TEST(RecordValues, EveryChoiceTheFormOffersIsKnownToTheServiceWithTheTextTheFormShows) {
    pugi::xml_document ui;
    ASSERT_TRUE(ui.load_file(UI_DEFINITION)) << UI_DEFINITION;
    // Without the interface's catalogues, the French labels alone are known.
    const test_helpers::TempDir no_catalogues;
    const record_values::Vocabulary vocabulary(no_catalogues.path());
    const Choices every_choice[] = {
        {"etudes", Field::education, {"ncs_combo_text"}, true},
        {"langue1", Field::language, {"langue1", "langue2"}, true},
        {"sexe", Field::sex, {"masculin_cb", "feminin_cb", "autre_cb"}, false},
        {"lateralite", Field::laterality, {"droitier_cb", "gaucher_cb", "ambidextre_cb"}, false},
        {"retest", Field::retest, {"premier_test", "retest"}, false},
    };
    for (const Choices& choices : every_choice) {
        SCOPED_TRACE(choices.key);
        const std::vector<Offered> offered = offered_by(ui, choices);
        EXPECT_GE(offered.size(), choices.widgets.size());
        for (const Offered& choice : offered) {
            SCOPED_TRACE(choice.stored);
            const auto value = vocabulary.read({{choices.key, choice.stored}}, choices.key, choices.field);
            ASSERT_TRUE(value);
            EXPECT_EQ(value->text, choice.shown) << "the service does not know this choice, or names it otherwise";
            if (choices.lists)
                EXPECT_EQ(value->code, choice.stored);
        }
    }
}

TEST(RecordValues, TheTestDateIsWrittenWithItsDayAndTimeOfDayOrKeptAsWritten) {
    const struct {
        const char* testdate;
        char between;
        const char* written;
    } cases[] = {
        {"2024-05-03-1425", 'T', "2024-05-03T14:25"},  {"2024-05-03-1425", ' ', "2024-05-03 14:25"},
        {"1999-12-31-0005", 'T', "1999-12-31T00:05"},  {"2024-05-03", 'T', "2024-05-03"},
        {"2024-05-03-14:25", ' ', "2024-05-03-14:25"}, {"", 'T', ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(record_values::test_date(c.testdate, c.between), c.written) << c.testdate;
}

} // namespace
