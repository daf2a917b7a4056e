#include "velorin_gui/patient.h"

#include <algorithm>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <glib.h>

#include "owners/glib_owners.h"
#include "velorin_store/age_limits.h"
#include "velorin_store/config.h"
#include "velorin_store/mailing_settings.h"
#include "velorin_store/translation.h"

using nlohmann::ordered_json;
using translation::tr;

namespace {

std::size_t character_count(const std::string& text) { return g_utf8_strlen(text.c_str(), -1); }

// Names are compared by their bytes in the patient code: one composed form, whatever the
// keyboard or the clipboard produced, so that "é" typed two ways gives one code.
std::optional<std::string> composed(const std::string& text) {
    if (!g_utf8_validate(text.c_str(), static_cast<gssize>(text.size()), nullptr))
        return std::nullopt;
    return std::string(owner::adopt_text(g_utf8_normalize(text.c_str(), -1, G_NORMALIZE_NFC)).get());
}

// "_" becomes "-", "'" a space, runs of spaces one space, and spaces beside a "-" go.
// Only the space character counts: tabs stay.
std::string corrected_separators(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '_')
            c = '-';
        else if (c == '\'')
            c = ' ';
        if (c == ' ' && !out.empty() && (out.back() == ' ' || out.back() == '-'))
            continue;
        if (c == '-')
            while (!out.empty() && out.back() == ' ')
                out.pop_back();
        out += c;
    }
    return out;
}

std::string utf8_of(gunichar c) {
    char bytes[6];
    return std::string(bytes, g_unichar_to_utf8(c, bytes));
}

bool has_case(gunichar c) {
    const GUnicodeType type = g_unichar_type(c);
    return type == G_UNICODE_UPPERCASE_LETTER || type == G_UNICODE_LOWERCASE_LETTER ||
           type == G_UNICODE_TITLECASE_LETTER;
}

// Full mappings: "ß" begins a part as "Ss", as it would stand in capitals as "SS".
std::string title_of(gunichar c) {
    if (const gunichar title = g_unichar_totitle(c); title != c)
        return utf8_of(title);
    const std::string upper = owner::adopt_text(g_utf8_strup(utf8_of(c).c_str(), -1)).get();
    const char* rest = g_utf8_next_char(upper.c_str());
    return std::string(upper.c_str(), rest) + owner::adopt_text(g_utf8_strdown(rest, -1)).get();
}

// Each run of letters with case begins with its title-case form; the rest is lower case.
std::string title_case(const std::string& text) {
    std::string out;
    bool after_cased = false;
    for (const char* p = text.c_str(); *p; p = g_utf8_next_char(p)) {
        const gunichar c = g_utf8_get_char(p);
        const bool cased = has_case(c);
        if (!cased)
            out += utf8_of(c);
        else if (after_cased)
            out += owner::adopt_text(g_utf8_strdown(utf8_of(c).c_str(), -1)).get();
        else
            out += title_of(c);
        after_cased = cased;
    }
    return out;
}

bool is_space(gunichar c) { return g_unichar_isspace(c); }

std::string without_surrounding_space(const std::string& text) {
    if (!g_utf8_validate(text.c_str(), static_cast<gssize>(text.size()), nullptr))
        return text;
    const char* begin = text.c_str();
    const char* end = begin + text.size();
    while (begin < end && is_space(g_utf8_get_char(begin)))
        begin = g_utf8_next_char(begin);
    while (end > begin) {
        const char* last = g_utf8_prev_char(end);
        if (!is_space(g_utf8_get_char(last)))
            break;
        end = last;
    }
    return std::string(begin, end);
}

// Only plain digits: list ids are numbers, and anything else is no whole number.
std::optional<int> whole_number(const std::string& text) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stoi(text);
}

// The checks of the two form pages: every key of the record must be named, and each named
// key present when required and of its kind. Kept in the form's order, so that the fields to
// correct are named as the form shows them.
enum class Rule { non_empty_text, text_of_two, address, any_text, null_only, null_or_text, anything };

struct FieldRule {
    std::string_view key;
    bool required;
    Rule rule;
    // The caption the form shows beside the field, in the window's language; none for the keys
    // that the program fills in.
    std::string (*caption)() = nullptr;
};

using Schema = std::vector<FieldRule>;

const Schema& first_schema() {
    static const Schema schema{
        {"clinicien", true, Rule::non_empty_text},
        {"prenom", true, Rule::text_of_two, [] { return tr("Prénom"); }},
        {"nom", true, Rule::text_of_two, [] { return tr("Nom"); }},
        {"date_naissance", true, Rule::non_empty_text, [] { return tr("Date de naissance"); }},
        {"sexe", true, Rule::non_empty_text, [] { return tr("Sexe"); }},
        {"lateralite", true, Rule::non_empty_text, [] { return tr("Latéralité"); }},
        {"etudes", true, Rule::non_empty_text, [] { return tr("Niveau d'études"); }},
        {"clinicien_email", false, Rule::address, [] { return tr("Adresse e-mail du clinicien"); }},
        {"langue1", false, Rule::null_only, [] { return tr("Langue maternelle"); }},
        {"langue2", false, Rule::null_only, [] { return tr("Autre langue parlée (facultatif)"); }},
        {"velorin_version", true, Rule::any_text},
        {"code_patient", false, Rule::anything},
        {"id", false, Rule::anything},
        {"testdate", false, Rule::anything},
        {"mode", false, Rule::anything},
        {"version", false, Rule::anything},
    };
    return schema;
}

FieldRule& rule_of(Schema& schema, std::string_view key) {
    return *std::find_if(schema.begin(), schema.end(), [key](const FieldRule& rule) { return rule.key == key; });
}

// The first page's fields, the languages now asked for, and the session's.
const Schema& second_schema() {
    static const Schema schema = [] {
        Schema second = first_schema();
        FieldRule& first_language = rule_of(second, "langue1");
        first_language.required = true;
        first_language.rule = Rule::text_of_two;
        rule_of(second, "langue2").rule = Rule::null_or_text;
        const auto languages_end = std::find_if(second.begin(), second.end(),
                                                [](const FieldRule& rule) { return rule.key == "velorin_version"; });
        second.insert(languages_end, {{"retest", true, Rule::any_text, [] { return tr("Passation"); }},
                                      {"remarquesformulaire", false, Rule::any_text,
                                       [] { return tr("Remarques du clinicien (350 caractères au plus)"); }}});
        return second;
    }();
    return schema;
}

bool follows(const ordered_json& value, Rule rule) {
    switch (rule) {
    case Rule::non_empty_text: return value.is_string() && !value.get<std::string>().empty();
    case Rule::text_of_two: return value.is_string() && character_count(value.get<std::string>()) >= 2;
    case Rule::address: return value.is_string() && Patient::is_clinicien_email(value.get<std::string>());
    case Rule::any_text: return value.is_string();
    case Rule::null_only: return value.is_null();
    case Rule::null_or_text: return value.is_null() || value.is_string();
    case Rule::anything: return true;
    }
    return false;
}

// The schema's fields that are missing or break their rule, in its order, then the keys it
// does not know.
std::vector<std::string> fields_breaking(const ordered_json& record, const Schema& schema, bool address_required) {
    std::vector<std::string> fields;
    if (!record.is_object())
        return {"(record)"};
    for (const FieldRule& rule : schema) {
        const auto value = record.find(rule.key);
        const bool required = rule.required || (address_required && rule.key == "clinicien_email");
        if (value == record.end() ? required : !follows(*value, rule.rule))
            fields.emplace_back(rule.key);
    }
    for (const auto& item : record.items()) {
        const std::string& key = item.key();
        if (std::none_of(schema.begin(), schema.end(), [&key](const FieldRule& rule) { return rule.key == key; }))
            fields.push_back(key);
    }
    return fields;
}

} // namespace

std::chrono::year_month_day Patient::local_today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return std::chrono::year_month_day{std::chrono::year{local.tm_year + 1900},
                                       std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)},
                                       std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
}

Patient::Patient(Today today) : data{{"prenom", ""}, {"nom", ""}}, today(std::move(today)) {}

bool Patient::set_nom(const std::string& nom_propose) {
    const std::optional<std::string> text = composed(nom_propose);
    if (!text)
        return false;
    const std::string nom = owner::adopt_text(g_utf8_strup(corrected_separators(*text).c_str(), -1)).get();
    if (character_count(nom) < 2)
        return false;
    data["nom"] = nom;
    return true;
}

bool Patient::set_prenom(const std::string& proposed_prenom) {
    const std::optional<std::string> text = composed(proposed_prenom);
    if (!text)
        return false;
    const std::string prenom = title_case(corrected_separators(*text));
    if (character_count(prenom) < 2)
        return false;
    data["prenom"] = prenom;
    return true;
}

// The mail code's rule makes an address that can stand in an envelope; the "." after the "@"
// keeps out a domain typed without its ending ("cabinetfr") or a local host name.
bool Patient::is_clinicien_email(std::string_view address) {
    if (!mailing::is_plain_address(address))
        return false;
    const std::string_view domain = address.substr(address.find('@') + 1);
    const auto dot = domain.find('.', 1);
    return dot != std::string_view::npos && dot + 1 < domain.size();
}

bool Patient::set_clinicien_email(const std::string& email) {
    const std::string address = without_surrounding_space(email);
    if (!is_clinicien_email(address))
        return false;
    data["clinicien_email"] = address;
    return true;
}

void Patient::set_velorin_version(const std::string& version) { data["velorin_version"] = version; }

// A date that breaks the rule leaves no date at all: the lists show it, and a record that
// kept the last accepted one would carry a birth date nobody sees into the patient code.
bool Patient::set_date_naissance(const std::string& new_mois, const std::string& new_annee) {
    const std::optional<std::string> date = chosen_date(new_mois, new_annee);
    if (!date) {
        data.erase("date_naissance");
        return false;
    }
    data["date_naissance"] = *date;
    return true;
}

std::optional<std::string> Patient::chosen_date(const std::string& new_mois, const std::string& new_annee) {
    if (!new_mois.empty()) {
        const std::optional<int> month = whole_number(new_mois);
        if (!month)
            return std::nullopt;
        if (*month > 12) {
            mois.clear();
            return std::nullopt;
        }
        mois = new_mois;
    }
    if (!new_annee.empty())
        annee = new_annee;

    const std::optional<int> month = whole_number(mois);
    const std::optional<int> year = whole_number(annee);
    if (!month || !year || *year < 1)
        return std::nullopt;
    const std::chrono::year_month_day first{std::chrono::year{*year}, std::chrono::month{static_cast<unsigned>(*month)},
                                            std::chrono::day{1}};
    if (!first.ok())
        return std::nullopt;

    // Whole days from midnight of the first of the month up to now, in years.
    const auto days = (std::chrono::sys_days{today()} - std::chrono::sys_days{first}).count();
    const double age = static_cast<double>(days) / 365.25;
    if (!age_limits::allows(VLGuiConfig::get_settings().limites_age, age))
        return std::nullopt;
    return mois + "/" + annee;
}

std::vector<std::string> Patient::fields_to_correct(FormPage page) const {
    return fields_breaking(data, page == FormPage::first ? first_schema() : second_schema(), clinicien_email_required);
}

std::string Patient::caption_of(std::string_view key) {
    const Schema& every_field = second_schema();
    const auto field =
        std::find_if(every_field.begin(), every_field.end(), [key](const FieldRule& rule) { return rule.key == key; });
    return field != every_field.end() && field->caption != nullptr ? field->caption() : std::string(key);
}

bool Patient::is_first_part_valid() const { return fields_to_correct(FormPage::first).empty(); }

bool Patient::is_second_part_valid() const { return fields_to_correct(FormPage::second).empty(); }

void Patient::reset() {
    mois.clear();
    annee.clear();
}
