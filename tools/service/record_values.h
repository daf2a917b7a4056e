#pragma once
// The patient record's form values as the service shows them. The interface stores the
// sex, laterality and retest as the labels it showed, in its own language, and the
// education, languages and mode as codes: each value is recognised here whatever language
// it was stored in, and given a code for the trial table and a French text that the
// service's catalogue translates. Also the record's dates: the test date in ISO 8601 and
// the patient's age at the test.

#include "velorin_store/message_catalogue.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace record_values {

enum class Field { sex, laterality, retest, education, language, mode };

struct Value {
    std::string code;                // "female", "bac+3", "presentiel"; the stored text when it is unknown
    std::optional<std::string> text; // the French text to translate; none when the value is unknown
};

class Vocabulary {
public:
    // Reads every catalogue of the interface ("velorin-glade") under `interface_locale_dir`,
    // so that labels stored in any of the interface's languages are recognised. A folder
    // without catalogues leaves the French labels only.
    explicit Vocabulary(const std::filesystem::path& interface_locale_dir);

    // The record's text under `key`, read as `field`; none when the record holds no text
    // there (missing, null or empty).
    std::optional<Value> read(const nlohmann::ordered_json& record, const std::string& key, Field field) const;

private:
    bool is_label_of(const std::string& stored, const char* french_label) const;

    std::vector<MessageCatalogue> interface_catalogues;
};

// The French word of a picture's recorded type or colour ("Vivant": "être vivant", "Gris":
// "gris"), to translate; none for another name.
std::optional<std::string> picture_word(const std::string& recorded);

// The interface's catalogues of an installation: "velorin_gui/locale" in the program's
// data folder.
std::filesystem::path interface_locale_dir();

// A record's `testdate` ("2024-05-03-1425", local time) as its day and its time of day with
// `between` them: 'T' gives ISO 8601, "2024-05-03T14:25" (the record keeps no offset from UTC,
// so none is written), ' ' the report's "2024-05-03 14:25". Another form is kept as written.
std::string test_date(const std::string& testdate, char between);

// The age at the test in tenths of a year, rounded down: whole days from the first day of
// the birth month (`date_naissance`, "M/YYYY") to the test date, divided by 365.25, as the
// form computes the age. None when either date cannot be read or the birth month comes
// after the test.
std::optional<int> age_in_tenths(const std::string& date_naissance, const std::string& testdate);

} // namespace record_values
