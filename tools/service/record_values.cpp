/*
 * Interprets the fields of a stored test record: codes or interface labels become a Value with
 * code and French text, dates are reformatted, and an age is computed. Vocabulary gathers the
 * interface's translations at construction, and read() compares stored texts with them and with
 * the static table. Unrecognised input is not an error here: read() and test_date() hand the text
 * back, and the other lookups and the age return none. The age rests on two parsers that both
 * reject dates the calendar does not have.
 */
#include "tools/service/record_values.h"

#include "tools/service/report_texts.h"
#include "velorin_core/paths.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <regex>

using nlohmann::ordered_json;
using report::to_translate;
namespace fs = std::filesystem;

namespace record_values {

namespace {

// The interface's catalogue domain, whose texts are the labels it stores.
constexpr const char* INTERFACE_DOMAIN = "velorin-glade";

struct Known {
    const char* code;
    const char* text; // French: the interface's label, or the service's own text for a code
};

// One field's known values. When labels are stored, "Féminin" or its translation leads to the code
// "female"; otherwise the stored text must equal the code itself, as "presentiel" does.
struct FieldValues {
    Field field;
    bool stored_as_label; // the interface stores the label it showed, not the code
    std::vector<Known> values;
};

// Built on first use and shared afterwards. A field passed to Vocabulary::read() needs an entry
// here, because the search there relies on finding one.
const std::vector<FieldValues>& vocabularies() {
    static const std::vector<FieldValues> all = {
        {Field::sex,
         true,
         {{"male", to_translate("Masculin")}, {"female", to_translate("Féminin")}, {"other", to_translate("Autre")}}},
        {Field::laterality,
         true,
         {{"right", to_translate("Droitier")},
          {"left", to_translate("Gaucher")},
          {"ambidextrous", to_translate("Ambidextre")}}},
        {Field::retest, true, {{"first_test", to_translate("Premier test")}, {"retest", to_translate("Retest")}}},
        {Field::education,
         false,
         {{"sans_diplome", to_translate("Sans diplôme")},
          {"brevet", to_translate("Brevet des collèges")},
          {"cap_bep", to_translate("CAP ou BEP")},
          {"bac", to_translate("Baccalauréat")},
          {"bac+2", to_translate("Bac +2")},
          {"bac+3", to_translate("Bac +3 (licence)")},
          {"bac+5", to_translate("Bac +5 (master)")},
          {"doctorat", to_translate("Doctorat")}}},
        {Field::language,
         false,
         {{"fr", to_translate("Français")},
          {"en", to_translate("Anglais")},
          {"ar", to_translate("Arabe")},
          {"de", to_translate("Allemand")},
          {"es", to_translate("Espagnol")},
          {"it", to_translate("Italien")},
          {"pt", to_translate("Portugais")},
          {"nl", to_translate("Néerlandais")},
          {"tr", to_translate("Turc")},
          {"pl", to_translate("Polonais")},
          {"ro", to_translate("Roumain")},
          {"ru", to_translate("Russe")},
          {"zh", to_translate("Chinois")},
          {"vi", to_translate("Vietnamien")},
          {"autre", to_translate("Autre langue")}}},
        {Field::mode,
         false,
         {{"presentiel", to_translate("En présentiel")}, {"distanciel", to_translate("À domicile")}}},
    };
    return all;
}

// A record's `testdate`, "2024-05-03-1425": the day and the time of day, as written.
struct TestDate {
    // These are the digits as read, with no range check: month 13 or hour 99 can stand here.
    // test_day() checks the date part.
    int year, month, day, hour, minute;
};

std::optional<TestDate> read_test_date(const std::string& testdate) {
    // The whole text must match, and the fixed digit counts keep std::stoi within range.
    static const std::regex form(R"((\d{4})-(\d{2})-(\d{2})-(\d{2})(\d{2}))");
    std::smatch parts;
    if (!std::regex_match(testdate, parts, form))
        return std::nullopt;
    const auto number = [&parts](int part) { return std::stoi(parts[part]); };
    return TestDate{number(1), number(2), number(3), number(4), number(5)};
}

std::optional<std::chrono::year_month_day> test_day(const std::string& testdate) {
    const auto read = read_test_date(testdate);
    if (!read)
        return std::nullopt;
    const std::chrono::year_month_day day{std::chrono::year(read->year),
                                          std::chrono::month(static_cast<unsigned>(read->month)),
                                          std::chrono::day(static_cast<unsigned>(read->day))};
    // Rejects days that do not exist: 2024-02-29 passes and 2023-02-29 gives none. The time of day
    // plays no part.
    return day.ok() ? std::optional(day) : std::nullopt;
}

// Only the month and year are recorded, so the first of the month stands for the birth date.
// "5/1980" and "05/1980" both give 1 May 1980; "13/1980" gives none.
std::optional<std::chrono::year_month_day> birth_month(const std::string& date_naissance) {
    static const std::regex form(R"((\d{1,2})/(\d{4}))");
    std::smatch parts;
    if (!std::regex_match(date_naissance, parts, form))
        return std::nullopt;
    const std::chrono::year_month_day first{std::chrono::year(std::stoi(parts[2])),
                                            std::chrono::month(static_cast<unsigned>(std::stoi(parts[1]))),
                                            std::chrono::day(1)};
    return first.ok() ? std::optional(first) : std::nullopt;
}

} // namespace

Vocabulary::Vocabulary(const fs::path& interface_locale_dir) {
    std::error_code ec;
    // With the error code, a folder that cannot be opened gives an empty loop instead of an
    // exception; the French labels are then the only ones recognised.
    for (const fs::directory_entry& entry : fs::directory_iterator(interface_locale_dir, ec)) {
        // Skips whatever is not a language folder with a compiled catalogue. The folder's name is
        // the language under which the catalogue is opened.
        if (!fs::is_regular_file(entry.path() / "LC_MESSAGES" / (std::string(INTERFACE_DOMAIN) + ".mo"), ec))
            continue;
        interface_catalogues.push_back(
            MessageCatalogue::open(interface_locale_dir, INTERFACE_DOMAIN, entry.path().filename().string()));
    }
}

// The record does not say which language the interface was showing, so the label is tried in
// French and then in each catalogue found.
bool Vocabulary::is_label_of(const std::string& stored, const char* french_label) const {
    return stored == french_label ||
           std::any_of(interface_catalogues.begin(), interface_catalogues.end(),
                       [&](const MessageCatalogue& catalogue) { return catalogue.translate(french_label) == stored; });
}

// There are three outcomes: none when the key is missing, not a string or empty; the code with its
// French text when the value is known; and the stored text without a French one when it is not.
std::optional<Value> Vocabulary::read(const ordered_json& record, const std::string& key, Field field) const {
    const auto found = record.find(key);
    if (found == record.end() || !found->is_string() || found->get<std::string>().empty())
        return std::nullopt;
    const std::string stored = found->get<std::string>();
    const auto vocabulary = std::find_if(vocabularies().begin(), vocabularies().end(),
                                         [field](const FieldValues& v) { return v.field == field; });
    // The first match wins, so if a catalogue translated two labels of a field alike, the earlier
    // entry would be taken.
    for (const Known& known : vocabulary->values)
        if (vocabulary->stored_as_label ? is_label_of(stored, known.text) : stored == known.code)
            return Value{known.code, known.text};
    return Value{stored, std::nullopt};
}

// The comparison is exact, including case: "Vivant" is found and "vivant" gives none.
std::optional<std::string> picture_word(const std::string& recorded) {
    static const Known words[] = {{"Vivant", to_translate("être vivant")},
                                  {"Objet", to_translate("objet")},
                                  {"Blanc", to_translate("blanc")},
                                  {"Gris", to_translate("gris")}};
    for (const Known& word : words)
        if (recorded == word.code)
            return word.text;
    return std::nullopt;
}

fs::path interface_locale_dir() { return paths::gui_dir() / "locale"; }

// "2024-05-03-1425" with 'T' becomes "2024-05-03T14:25". A text of another form comes back
// unchanged; one of the right form is rearranged even if its date does not exist.
std::string test_date(const std::string& testdate, char between) {
    const auto read = read_test_date(testdate);
    if (!read)
        return testdate;
    // The size of the literal includes the terminating zero: 16 characters and 17 bytes. The digit
    // counts that read_test_date() enforces keep the result at exactly that length.
    char text[sizeof "2024-05-03T14:25"];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d%c%02d:%02d", read->year, read->month, read->day, between,
                  read->hour, read->minute);
    return text;
}

// Tenths of a year in integers. For "05/1980" and a test on 2024-05-03 there are 16073 days, and
// 16073 × 40 / 1461 gives 440, that is 44.0 years. Counting from the first of the month adds at
// most 30 days, less than a tenth of a year (about 36.5 days), so the result is at most one tenth
// too high.
std::optional<int> age_in_tenths(const std::string& date_naissance, const std::string& testdate) {
    const auto born = birth_month(date_naissance);
    const auto tested = test_day(testdate);
    if (!born || !tested)
        return std::nullopt;
    // The test's time of day adds less than a day: the whole days are the calendar days.
    const long days = (std::chrono::sys_days(*tested) - std::chrono::sys_days(*born)).count();
    // A test before the month of birth has no age; one on the first of that month gives 0.
    if (days < 0)
        return std::nullopt;
    // days / 365.25 in tenths, rounded down, without floating point: days × 40 / 1461.
    return static_cast<int>(days * 40 / 1461);
}

} // namespace record_values
