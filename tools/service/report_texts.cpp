/*
 * Looks up the report's French source texts in the catalogue, fills their placeholders and writes
 * numbers with the language's decimal separator, which is looked up once at construction. The
 * catalogue is held by reference, so it must outlive the object.
 */
#include "tools/service/report_texts.h"

#include <cstdio>

namespace report {

Texts::Texts(const MessageCatalogue& catalogue)
    // TRANSLATORS: the decimal separator of numbers in the report.
    : catalogue(catalogue), decimal_separator(catalogue.translate(",")) {}

std::string Texts::tr(std::string_view msgid) const { return catalogue.translate(msgid); }

std::string Texts::fill(std::string_view pattern, const std::vector<std::string>& values) const {
    std::string text = tr(pattern);
    std::size_t from = 0;
    for (const std::string& value : values) {
        const std::size_t at = text.find("{}", from);
        if (at == std::string::npos)
            break;
        text.replace(at, 2, value);
        // The search resumes after the inserted value, so a "{}" inside a value is left alone.
        // Surplus values are ignored.
        from = at + value.size();
    }
    return text;
}

std::string Texts::number(double value, int decimals) const {
    char digits[64];
    // The program never sets a locale, so printf writes a full stop.
    std::snprintf(digits, sizeof digits, "%.*f", decimals, value);
    std::string text = digits;
    if (const std::size_t point = text.find('.'); point != std::string::npos)
        text.replace(point, 1, decimal_separator);
    return text;
}

std::string Texts::number_or_dash(const std::optional<double>& value, int decimals) const {
    return value ? number(*value, decimals) : dash;
}

} // namespace report
