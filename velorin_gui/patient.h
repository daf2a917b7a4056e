#pragma once
// The record of the patient being filled in on the two form pages: names corrected as they are
// typed, the age computed from the birth month and year, and the checks of each page.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

enum class FormPage { first, second };

class Patient {
public:
    // Today's local date; the age rule counts whole days up to it.
    using Today = std::function<std::chrono::year_month_day()>;
    static std::chrono::year_month_day local_today();

    explicit Patient(Today today = local_today);

    // Each returns true when the value was accepted and stored; a rejected value changes
    // nothing (but a month above 12, which also empties the pending month).
    bool set_nom(const std::string& nom_propose);
    bool set_prenom(const std::string& proposed_prenom);
    // Accepts what the mail code can send and what looks like a clinician's mailbox:
    // surrounding white space dropped, then is_clinicien_email; stores the address without
    // that white space.
    bool set_clinicien_email(const std::string& email);
    // The mail code's address rule, and a "." inside the part after the "@".
    static bool is_clinicien_email(std::string_view address);
    void set_velorin_version(const std::string& version);
    // Either argument may be absent (empty). Reads the age limits from the configuration.
    // A rejected date removes `date_naissance`.
    bool set_date_naissance(const std::string& mois, const std::string& annee);

    // The record's keys that keep the page from passing, in the form's order: fields missing
    // or breaking their rule, then keys the page does not allow. Empty when it passes.
    std::vector<std::string> fields_to_correct(FormPage page) const;
    // The caption the form shows beside the field of that key, in the window's language; the
    // key itself for a key that the program fills in or that the form does not know.
    static std::string caption_of(std::string_view key);
    bool is_first_part_valid() const;
    bool is_second_part_valid() const;
    // Empties the pending month and year; `data` does not change.
    void reset();

    nlohmann::ordered_json data; // field name -> text or null
    std::string mois;
    std::string annee;
    // In clinician mode the report request and the invitation go from or to this address,
    // so the pages need it.
    bool clinicien_email_required = false;

private:
    // Takes the new choices into `mois` and `annee`; the date they make when it passes.
    std::optional<std::string> chosen_date(const std::string& new_mois, const std::string& new_annee);

    Today today;
};
