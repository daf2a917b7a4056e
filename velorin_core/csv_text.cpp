/*
 * Builds one CSV row as text, quoting a field only where its content calls for it.
 */
#include "velorin_core/csv_text.h"

namespace csv_text {

// With ";" and "|", the fields a, b;c and d|e give a;|b;c|;|d||e| and CR LF; an empty list gives
// CR LF alone.
std::string row(const std::vector<std::string>& fields, char delimiter, char quote) {
    const std::string special{delimiter, quote, '\r', '\n'};
    std::string text;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            text += delimiter;
        const std::string& field = fields[i];
        if (field.find_first_of(special) == std::string::npos) {
            text += field;
            continue;
        }
        text += quote;
        for (const char c : field) {
            if (c == quote)
                text += quote;
            text += c;
        }
        text += quote;
    }
    return text + "\r\n";
}

} // namespace csv_text
