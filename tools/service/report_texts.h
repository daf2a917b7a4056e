#pragma once
// The report's texts in the chosen language: French source texts looked up in the
// service's message catalogue, and numbers written with the language's decimal separator.

#include "velorin_store/message_catalogue.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace report {

// Marks a text for the catalogue where it is translated later, through a variable.
constexpr const char* to_translate(const char* msgid) { return msgid; }

class Texts {
public:
    explicit Texts(const MessageCatalogue& catalogue);

    std::string tr(std::string_view msgid) const;
    // `pattern` translated, with each "{}" replaced by the next of `values`.
    std::string fill(std::string_view pattern, const std::vector<std::string>& values) const;
    // `value` with `decimals` digits after the decimal separator.
    std::string number(double value, int decimals) const;
    // number(), or a dash when there is no value.
    std::string number_or_dash(const std::optional<double>& value, int decimals) const;

    static constexpr const char* dash = "—";

private:
    const MessageCatalogue& catalogue;
    std::string decimal_separator;
};

} // namespace report
