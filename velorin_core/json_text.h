#pragma once
// Our two JSON text forms. Both put ", " between members and ": " after keys, keep the
// record's key order, and have no indentation and no line break. Numbers: integers in
// decimal; fractional numbers in the shortest form that reads back to the same value,
// with a ".0" on whole values and an exponent outside 1e-4 <= |x| < 1e16 ("4.5",
// "0.7506", "1.0", "1e-05", "1e+16"). Non-finite numbers are written as null.
// Strings must be valid UTF-8; otherwise std::runtime_error is thrown.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace json_text {

// Result file form: characters outside ASCII are written as themselves in UTF-8;
// quotes, backslashes and control characters are escaped.
std::string dump_utf8(const nlohmann::ordered_json& value);

// Stored configuration form: as dump_utf8, but every character outside ASCII is
// written as \uXXXX (lower-case hex), as a surrogate pair beyond U+FFFF.
std::string dump_ascii(const nlohmann::ordered_json& value);

// Whether `text` is valid UTF-8 as these writers and a JSON reader take it: no overlong
// forms, no surrogates, nothing beyond U+10FFFF.
bool is_utf8(std::string_view text);

// `text` as it may go into a message: unchanged when it is valid UTF-8; otherwise its
// printable ASCII kept and every other byte written as \xNN.
std::string printable(std::string_view text);

} // namespace json_text
