// The form record: name corrections, the e-mail rule shared with the mail code, the birth
// date and its age limits, and the checks of the two form pages.

#include <gtest/gtest.h>

#include "tests/store/mail_test_support.h"
#include "velorin_gui/patient_form.h"
#include "velorin_store/config.h"
#include "velorin_store/mailing.h"

using nlohmann::json;
using nlohmann::ordered_json;
using namespace std::chrono;

namespace {

// Marks a refusal in the expected column, so one string gives both the expected return value
// (`c.stored != rejected`) and, for an accepted value, the expected text.
const std::string rejected = "<rejected>";

struct NameCase {
    std::string typed;
    std::string stored; // `rejected` when the value is refused
};

// Each case starts from a record that holds an earlier, valid value, which a rejected value
// must leave in place.
void check_names(const std::vector<NameCase>& cases, const char* field, bool (Patient::*set)(const std::string&)) {
    // A new Patient per case keeps one case's value out of the next. A failed ASSERT_TRUE returns
    // from this function, so the cases after it are not run.
    for (const NameCase& c : cases) {
        Patient patient;
        ASSERT_TRUE((patient.*set)("Avant"));
        // Read back rather than compared with "Avant", because the setter corrects this value too:
        // set_nom keeps it in capitals, set_prenom in title case.
        const std::string before = patient.data[field];
        const bool accepted = (patient.*set)(c.typed);
        EXPECT_EQ(accepted, c.stored != rejected) << json(c.typed).dump();
        // The expected text follows what the setter returned. A value wrongly accepted is compared
        // with "<rejected>" and fails here as well as on the return value.
        EXPECT_EQ(patient.data[field], accepted ? c.stored : before) << json(c.typed).dump();
    }
}

// An apostrophe becomes a space, and a hyphen or underscore takes in the spaces around it: "jean _
// pierre" gives "JEAN-PIERRE". One character is too few and two are enough, a space included: "o'"
// passes as "O ", while "x" and "'" are refused. Capitals can lengthen a name, as "strauß" goes
// from six letters to the seven of "STRAUSS".
TEST(PatientRecord, NamesAreCorrectedIntoCapitals) {
    check_names(
        {
            {"o'brien", "O BRIEN"},
            {"dupont", "DUPONT"},
            {"de  la   fontaine", "DE LA FONTAINE"},
            {"jean _ pierre", "JEAN-PIERRE"},
            {"martin -  durand", "MARTIN-DURAND"},
            {"  martin  ", " MARTIN "}, // reduced to one space, not removed
            {"le\tgall", "LE\tGALL"},   // only the space character counts as a space
            {"strauß", "STRAUSS"},      // full case mapping
            {"hélène œuvray", "HÉLÈNE ŒUVRAY"},
            {"he\u0301le\u0300ne", "HÉLÈNE"}, // decomposed accents come out composed
            {"o'", "O "},
            {"x", rejected},
            {"", rejected},
            {"'", rejected},
            {"\xC3", rejected}, // not UTF-8
        },
        "nom", &Patient::set_nom);
}

// The separators are corrected as for the last name, but only the first letter of each word stays
// a capital, and capitals typed elsewhere are lowered. A word starts after a space, a hyphen, a
// tab or a digit, hence "Jean2Paul". A leading "ß" becomes "Ss" here, where the last name would
// have "SS".
TEST(PatientRecord, FirstNamesAreCorrectedIntoTitleCase) {
    check_names(
        {
            {"jean _ pierre", "Jean-Pierre"},
            {"JEAN-PIERRE", "Jean-Pierre"},
            {"marie    claire", "Marie Claire"},
            {"o'neil", "O Neil"},
            {"anne\tsophie", "Anne\tSophie"},
            {"jean2paul", "Jean2Paul"},
            {"ÉLOÏSE", "Éloïse"},
            {"ŒNONE", "Œnone"},
            {"e\u0301mile", "Émile"},
            {"ßa", "Ssa"},
            {"a", rejected},
            {"-", rejected},
        },
        "prenom", &Patient::set_prenom);
}

// The form accepts only addresses that the invitation can be composed for, and of those only
// the ones with a "." inside the part after the "@": a mailbox the mail code could reach
// but no clinician has ("cabinetfr", a local host) is refused too.
TEST(PatientRecord, TheEmailFieldAcceptsWhatTheMailCanSendWithADotInItsDomain) {
    mail_test::TestInstallation installation;
    installation.install_clinician_config("127.0.0.1", 465, "login", "password");
    const struct {
        std::string typed;
        std::string stored;
        bool mail_can_send;
    } cases[]{
        {"x@y.fr", "x@y.fr", true},
        {"  m@x.fr \t", "m@x.fr", true},
        {"m@x.fr\u00A0", "m@x.fr", true},
        {"dr.dupont+velorin@cabinet-medical.example", "dr.dupont+velorin@cabinet-medical.example", true},
        {"m@a.b.c", "m@a.b.c", true},
        {"dr.martin@cabinetfr", rejected, true},
        {"x@y", rejected, true},
        {"m@localhost", rejected, true},
        {"x@y.", rejected, true},
        {"x@.fr", rejected, true},
        {"Dr M <m@x.fr>", rejected, false},
        {"m @x.fr", rejected, false},
        {"mx.fr", rejected, false},
        {"m@", rejected, false},
        {"@x.fr", rejected, false},
        {"m@x@y.fr", rejected, false},
        {"m@x.fr;n@y.fr", rejected, false},
        {"m@x.fr, n@y.fr", rejected, false},
        {"", rejected, false},
    };
    // The form's verdict and the mail code's are separate columns because the form is the stricter
    // one: "x@y" can be composed for but is refused. No row has the reverse, an address the form
    // stores and the mail code cannot use; a change to either rule must keep it so.
    for (const auto& c : cases) {
        Patient patient;
        const bool accepted = patient.set_clinicien_email(c.typed);
        EXPECT_EQ(accepted, c.stored != rejected) << json(c.typed).dump();
        EXPECT_EQ(patient.data.contains("clinicien_email"), accepted) << json(c.typed).dump();
        // On a record that is not const, operator[] adds a missing key as null, so the stored
        // address is read only after an acceptance.
        if (accepted) {
            EXPECT_EQ(patient.data["clinicien_email"], c.stored);
        }
        ordered_json record = mail_test::saved_patient();
        record["clinicien_email"] = accepted ? c.stored : c.typed;
        bool composed = true;
        // Only a std::runtime_error counts as the mail code's refusal; an exception of another
        // kind leaves the loop and fails the test.
        try {
            Mailer::_create_invitation_email(mail_test::message_config(record));
        } catch (const std::runtime_error&) {
            composed = false;
        }
        EXPECT_EQ(composed, c.mail_can_send) << json(c.typed).dump();
    }
}

// Checks birth dates against age limits of 12 and 66 on a day that each test chooses, so the
// results do not depend on when the tests run. The configuration is shared by the whole program:
// SetUp puts it in place and TearDown drops it, so that the next test does not inherit these
// limits.
class BirthDate : public ::testing::Test {
protected:
    void SetUp() override {
        ordered_json config{
            {"clinicien", "dr.dupont@cabinet.example"},
            {"limites_age", {12, 66}},
            {"mailing", {{"smtp_server", "c2VydmV1cg=="}, {"smtp_port", 465}, {"login", "bG9naW4="}, {"pwd", "cHdk"}}},
            {"lang", "fr"},
            {"type", "clinicien"},
        };
        VLGuiConfig::set_config(config);
    }
    void TearDown() override { VLGuiConfig::forget_loaded_config(); }

    // Patient takes a function that tells the day. The lambda holds its own copy of `today`, so it
    // stays valid after this function returns.
    static Patient on(year_month_day today) {
        return Patient([today] { return today; });
    }

    // As a member it is built before SetUp and destroyed after TearDown, so the configuration is
    // set and forgotten while the installation still exists.
    mail_test::TestInstallation installation; // its own HOME and data folder
};

// Ages run from the first day of the birth month, in years of 365.25 days. From 1 January 2000 to
// 1 January 2012 is 4383 days, exactly 12.0, which is refused; one day more is accepted, so the
// age must exceed the lower limit. At the other end 65.998 still has 65 whole years and passes,
// while 66.001 has 66 and does not.
TEST_F(BirthDate, TheLowerLimitCountsTheFractionAndTheUpperOneWholeYears) {
    const struct {
        year_month_day today;
        std::string mois;
        std::string annee;
        bool accepted;
    } cases[]{
        {2012y / 1 / 1, "01", "2000", false},                                         // 4383 days: 12.0 years
        {2012y / 1 / 2, "01", "2000", true},                                          // 12.003
        {2012y / 1 / 6, "1", "2000", true},                                           // 12.01
        {2016y / 1 / 1, "01", "1950", true},                                          // 24106 days: 65.998
        {2016y / 1 / 2, "01", "1950", false},                                         // 66.001
        {2024y / 6 / 15, "06", "2024", false}, {2024y / 6 / 15, "09", "2024", false}, // a future month: a negative age
        {2024y / 6 / 15, "00", "1990", false}, {2024y / 6 / 15, "05", "0", false},
        {2024y / 6 / 15, "05", "199O", false},
    };
    for (const auto& c : cases) {
        Patient patient = on(c.today);
        EXPECT_EQ(patient.set_date_naissance(c.mois, c.annee), c.accepted) << c.mois << "/" << c.annee;
        EXPECT_EQ(patient.data.contains("date_naissance"), c.accepted);
        // The date is stored as the two texts were given, without padding: month "1" gives
        // "1/2000", not "01/2000".
        if (c.accepted) {
            EXPECT_EQ(patient.data["date_naissance"], c.mois + "/" + c.annee);
        }
    }
}

TEST_F(BirthDate, MonthAndYearMayComeInEitherOrder) {
    Patient year_first = on(2024y / 6 / 15);
    // An empty argument means no new choice and leaves the earlier one pending. The year alone
    // returns false but is remembered, so the month given next completes 05/1990, and a later year
    // replaces only the year.
    EXPECT_FALSE(year_first.set_date_naissance("", "1990"));
    EXPECT_FALSE(year_first.data.contains("date_naissance"));
    EXPECT_TRUE(year_first.set_date_naissance("05", ""));
    EXPECT_EQ(year_first.data["date_naissance"], "05/1990");
    EXPECT_TRUE(year_first.set_date_naissance("", "1991"));
    EXPECT_EQ(year_first.data["date_naissance"], "05/1991");

    // A month above 12 is refused and forgotten; a month that is no number is only refused.
    Patient patient = on(2024y / 6 / 15);
    EXPECT_FALSE(patient.set_date_naissance("05", ""));
    EXPECT_FALSE(patient.set_date_naissance("ab", ""));
    EXPECT_EQ(patient.mois, "05");
    EXPECT_FALSE(patient.set_date_naissance("13", ""));
    EXPECT_EQ(patient.mois, "");
    // Still false, because "13" cleared the month. Had "05" survived, this year would have
    // completed a date.
    EXPECT_FALSE(patient.set_date_naissance("", "1990"));
    EXPECT_TRUE(patient.set_date_naissance("07", ""));

    // A refused date leaves no date, until the choices make an accepted one again; reset
    // forgets the pending choices only.
    EXPECT_FALSE(patient.set_date_naissance("", "2020"));
    // July 2020 is not yet four years before 15 June 2024, under the limit of 12, so the 07/1990
    // accepted earlier is removed. The month stays pending, which is why the year alone is enough
    // on the next call.
    EXPECT_FALSE(patient.data.contains("date_naissance"));
    EXPECT_TRUE(patient.set_date_naissance("", "1990"));
    EXPECT_EQ(patient.data["date_naissance"], "07/1990");
    patient.reset();
    EXPECT_EQ(patient.mois, "");
    EXPECT_EQ(patient.annee, "");
    EXPECT_EQ(patient.data["date_naissance"], "07/1990");
    // After the reset the year has no month to go with it, although the record still holds a full
    // date: the setter completes a date from the pending choices, not from the record.
    EXPECT_FALSE(patient.set_date_naissance("", "1990"));
}

// With one age limit instead of two the check throws, rather than accept or refuse the date. Month
// and year are both given, so there is a complete date to check.
TEST(PatientRecord, WithoutAgeLimitsTheDateCheckFailsLoudly) {
    mail_test::TestInstallation installation;
    VLGuiConfig::set_config_force(ordered_json{
        {"clinicien", "c"},
        {"limites_age", {13}},
        {"mailing", {{"smtp_server", "cw=="}, {"smtp_port", 465}, {"login", "bA=="}, {"pwd", "cA=="}}},
        {"lang", "fr"},
        {"type", "clinicien"},
    });
    Patient patient;
    EXPECT_THROW(patient.set_date_naissance("05", "1990"), std::runtime_error);
}

// A record that passes the first page's check and fails the second's, used as the base for the
// cases below. The version is empty but its key must be there: removing it fails the check.
ordered_json first_page() {
    return ordered_json{
        {"clinicien", "dr.dupont@cabinet.example"},
        {"prenom", "Jean"},
        {"nom", "DUPONT"},
        {"clinicien_email", "dr.dupont@cabinet.example"},
        {"velorin_version", ""},
        {"date_naissance", "05/1990"},
        {"sexe", "Homme"},
        {"lateralite", "Droitier"},
        {"etudes", "bac"},
    };
}

// Applies `change` to a copy of `record`: a value sets the key, an absent value removes it.
ordered_json changed(ordered_json record, const std::string& key, const std::optional<ordered_json>& value) {
    if (value)
        record[key] = *value;
    else
        record.erase(key);
    return record;
}

TEST(PatientRecord, EachPageCheckAllowsOnlyItsFields) {
    const ordered_json second_page = changed(changed(first_page(), "langue1", "fr"), "retest", "Premier test");
    // A null value differs from an absent one: `null` sets the key to null, while `{}` in the
    // value column is an empty optional, which removes the key. The checks tell them apart: an
    // absent "clinicien_email" passes the first page, and a null "langue1" passes the first page
    // but not the second.
    const ordered_json null;
    const struct {
        ordered_json base;
        std::string key;
        std::optional<ordered_json> value;
        bool first;
        bool second;
    } cases[]{
        {first_page(), "", {}, true, false},
        {second_page, "", {}, false, true},
        {first_page(), "sexe", {}, false, false},
        {first_page(), "sexe", "", false, false},
        {first_page(), "date_naissance", null, false, false},
        {first_page(), "etudes", null, false, false},
        {first_page(), "prenom", "J", false, false},
        {first_page(), "nom", "DU", true, false},
        {first_page(), "clinicien_email", {}, true, false},
        {first_page(), "clinicien_email", "Dr <d@c.fr>", false, false},
        {first_page(), "velorin_version", {}, false, false},
        {first_page(), "langue1", null, true, false},
        {first_page(), "langue2", "de", false, false},
        {first_page(), "retest", "Retest", false, false},
        {first_page(), "remarquesformulaire", "", false, false},
        {first_page(), "code_patient", 12, true, false},
        {first_page(), "couleur", "bleu", false, false},
        {second_page, "langue1", "f", false, false},
        {second_page, "langue1", null, false, false},
        {second_page, "langue2", null, false, true},
        {second_page, "langue2", "de", false, true},
        {second_page, "retest", {}, false, false},
        {second_page, "retest", "", false, true},
        {second_page, "remarquesformulaire", "Très coopératif", false, true},
        {second_page, "remarquesformulaire", null, false, false},
        {second_page, "couleur", "bleu", false, false},
    };
    for (const auto& c : cases) {
        Patient patient;
        // Written straight into the record, because the setters would correct or refuse such
        // values before the page checks saw them.
        patient.data = c.key.empty() ? c.base : changed(c.base, c.key, c.value);
        EXPECT_EQ(patient.is_first_part_valid(), c.first) << patient.data.dump();
        EXPECT_EQ(patient.is_second_part_valid(), c.second) << patient.data.dump();
    }
}

// The dialog names the fields to correct: those the page misses or refuses, in the form's
// order, then keys the page does not allow. In clinician mode the address is one of them.
TEST(PatientRecord, ThePageCheckNamesTheFieldsToCorrect) {
    Patient patient;
    patient.data = changed(changed(changed(first_page(), "prenom", "J"), "date_naissance", {}), "couleur", "bleu");
    EXPECT_EQ(patient.fields_to_correct(FormPage::first),
              (std::vector<std::string>{"prenom", "date_naissance", "couleur"}));
    // The second page checks the first page's fields again, so "prenom" and "date_naissance" are
    // named here too, ahead of its own missing "langue1" and "retest".
    EXPECT_EQ(patient.fields_to_correct(FormPage::second),
              (std::vector<std::string>{"prenom", "date_naissance", "langue1", "retest", "couleur"}));

    patient.data = changed(first_page(), "clinicien_email", {});
    EXPECT_TRUE(patient.is_first_part_valid());
    // The record is unchanged since the check above: the flag alone turns the missing address from
    // allowed into a field to correct. It stays set for the last check, which passes because the
    // address is back.
    patient.clinicien_email_required = true;
    EXPECT_EQ(patient.fields_to_correct(FormPage::first), std::vector<std::string>{"clinicien_email"});
    patient.data = first_page();
    EXPECT_TRUE(patient.is_first_part_valid());
}

} // namespace
