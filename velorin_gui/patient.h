#pragma once
// The record of the patient being filled in on the two form pages: names corrected as they are
// typed, the age computed from the birth month and year, and the checks of each page.

#include <chrono>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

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
    // Accepts what the mail code can send: surrounding white space dropped, then the mail
    // code's own address rule; stores the address without that white space.
    bool set_clinicien_email(const std::string& email);
    void set_velorin_version(const std::string& version);
    // Either argument may be absent (empty). Reads the age limits from the configuration.
    bool set_date_naissance(const std::string& mois, const std::string& annee);

    bool is_first_part_valid() const;
    bool is_second_part_valid() const;
    // Empties the pending month and year; `data` does not change.
    void reset();

    nlohmann::ordered_json data; // field name -> text or null
    std::string mois;
    std::string annee;

private:
    Today today;
};
