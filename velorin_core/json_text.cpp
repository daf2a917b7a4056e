/*
 * Turns a JSON value into one line of text by a recursive walk that appends to a single string,
 * and checks text for valid UTF-8. Both writers share that walk and differ only in the Escaping
 * handed down to the strings, so their numbers and punctuation are identical. One decoder serves
 * the string writer and is_utf8, so text that is_utf8 accepts is text the writers accept. A value
 * that cannot be written ends the walk with an exception, and the partial text is lost. Each level
 * of nesting takes a level of stack, so the caller must bound the depth.
 */
#include "velorin_core/json_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string_view>

namespace json_text {

namespace {

enum class Escaping { keep_utf8, ascii_only };

void append_unicode_escape(std::string& out, std::uint32_t unit) {
    char buffer[16]; // room for any unsigned value, though a UTF-16 unit takes four digits
    std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(unit));
    out += buffer;
}

// Decodes the UTF-8 sequence starting at text[i]; returns the code point and advances i.
// Refuses overlong forms, surrogates and values beyond U+10FFFF, as a JSON reader would.
std::uint32_t next_code_point(std::string_view text, std::size_t& i) {
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char lead = byte(i);
    int length = 0;
    std::uint32_t code = 0;
    std::uint32_t minimum = 0;
    // The lead byte alone decides the length. Bytes 0x80 to 0xC1 and those above 0xF4 can start no
    // valid sequence, so they match no branch and leave length at 0.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code = lead & 0x1Fu, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code = lead & 0x0Fu, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code = lead & 0x07u, minimum = 0x10000;
    }
    // Checked before the loop reads ahead, because byte() does no bounds check of its own.
    if (length == 0 || i + length > text.size())
        throw std::runtime_error("text is not valid UTF-8 at byte " + std::to_string(i));
    for (int k = 1; k < length; ++k) {
        const unsigned char continuation = byte(i + k);
        if ((continuation & 0xC0u) != 0x80u)
            throw std::runtime_error("text is not valid UTF-8 at byte " + std::to_string(i));
        // Each continuation byte adds six bits: C3 A9 starts with 3, then (3 << 6) | 0x29 gives
        // 0xE9.
        code = (code << 6) | (continuation & 0x3Fu);
    }
    // Well-formed bytes can still carry a forbidden value: E0 80 80 decodes to 0, under the
    // minimum 0x800; ED A0 80 is the surrogate 0xD800; F4 90 80 80 is 0x110000.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        throw std::runtime_error("text is not valid UTF-8 at byte " + std::to_string(i));
    // Moved only on success, so the errors above report where the sequence starts.
    i += length;
    return code;
}

void append_string(std::string& out, std::string_view text, Escaping escaping) {
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20)
                    append_unicode_escape(out, c);
                else
                    out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        const std::size_t start = i;
        // Decoded even when the bytes are kept as they are, since this is what rejects invalid
        // text and finds where the character ends.
        const std::uint32_t code = next_code_point(text, i);
        if (escaping == Escaping::keep_utf8) {
            out.append(text.substr(start, i - start));
        } else if (code < 0x10000) {
            append_unicode_escape(out, code);
        } else {
            const std::uint32_t offset = code - 0x10000;
            append_unicode_escape(out, 0xD800 + (offset >> 10));
            append_unicode_escape(out, 0xDC00 + (offset & 0x3FFu));
        }
    }
    out += '"';
}

// Shortest round-trip digits from to_chars, laid out the way a reader of these files
// expects a float to look: positional between 1e-4 and 1e16, with ".0" on whole values;
// otherwise "d.ddde+XX" with at least two exponent digits.
void append_float(std::string& out, double value) {
    // JSON has no infinity or NaN. They must leave here also because their to_chars text has no
    // exponent for the code below to find.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buffer[64];
    // Without a precision, to_chars gives the fewest digits that read back to the same double,
    // whatever the locale: 0.7506 becomes 7.506e-01.
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    if (ec != std::errc())
        throw std::runtime_error("cannot format a number as JSON");
    const std::string_view scientific(buffer, end - buffer);
    const std::size_t e = scientific.find('e');
    std::string_view mantissa = scientific.substr(0, e);
    int exponent = 0;
    // from_chars accepts a minus sign but not a plus, so a plus is stepped over.
    std::from_chars(scientific.data() + e + 1 + (scientific[e + 1] == '+'), end, exponent);

    // The sign is written first so that digits holds digits only. Negative zero keeps its sign and
    // comes out as -0.0.
    if (mantissa.front() == '-') {
        out += '-';
        mantissa.remove_prefix(1);
    }
    std::string digits(1, mantissa.front());
    // The mantissa is either one digit or a digit, a point and more digits; starting at 2 drops
    // the point.
    if (mantissa.size() > 2)
        digits.append(mantissa.substr(2));

    // Example: 1e16 has the single digit 1 and becomes 1e+16, while 0.000015 has the digits 15 and
    // becomes 1.5e-05.
    if (exponent < -4 || exponent >= 16) {
        out += digits.front();
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1);
        }
        char exponent_text[16];
        std::snprintf(exponent_text, sizeof exponent_text, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        out += exponent_text;
    } else if (exponent < 0) {
        out += "0.";
        // Example: 0.00075 has the digits 75 and exponent -4, so three zeros follow the point;
        // with exponent -1 none do.
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
    } else {
        // Number of digits before the point. For 1500 the digits 15 are padded to four places,
        // giving 1500.0; for 4.5 the digits 45 are split after the first.
        const auto whole = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= whole) {
            out += digits;
            out.append(whole - digits.size(), '0');
            out += ".0";
        } else {
            out.append(digits, 0, whole);
            out += '.';
            out.append(digits, whole);
        }
    }
}

void append_value(std::string& out, const nlohmann::ordered_json& value, Escaping escaping) {
    using value_t = nlohmann::ordered_json::value_t;
    switch (value.type()) {
    case value_t::null: out += "null"; break;
    case value_t::boolean: out += value.get<bool>() ? "true" : "false"; break;
    case value_t::number_integer: out += std::to_string(value.get<std::int64_t>()); break;
    // Read as unsigned, because a value above the signed 64-bit maximum would not survive the
    // signed read.
    case value_t::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); break;
    case value_t::number_float: append_float(out, value.get<double>()); break;
    case value_t::string: append_string(out, value.get_ref<const std::string&>(), escaping); break;
    case value_t::array: {
        out += '[';
        bool first = true;
        for (const auto& element : value) {
            if (!first)
                out += ", ";
            first = false;
            append_value(out, element, escaping);
        }
        out += ']';
        break;
    }
    case value_t::object: {
        out += '{';
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            if (!first)
                out += ", ";
            first = false;
            // Keys go through the same writer as string values, so they are escaped alike and must
            // be valid UTF-8 too.
            append_string(out, key, escaping);
            out += ": ";
            append_value(out, member, escaping);
        }
        out += '}';
        break;
    }
    case value_t::binary:
    case value_t::discarded: throw std::runtime_error("binary or discarded values have no JSON text");
    }
}

std::string dump(const nlohmann::ordered_json& value, Escaping escaping) {
    std::string out;
    append_value(out, value, escaping);
    return out;
}

} // namespace

std::string dump_utf8(const nlohmann::ordered_json& value) { return dump(value, Escaping::keep_utf8); }

std::string dump_ascii(const nlohmann::ordered_json& value) { return dump(value, Escaping::ascii_only); }

// Runs the decoder only for its exceptions and drops the code points; empty text counts as valid.
bool is_utf8(std::string_view text) {
    try {
        for (std::size_t i = 0; i < text.size();) {
            if (static_cast<unsigned char>(text[i]) < 0x80)
                ++i;
            else
                next_code_point(text, i);
        }
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

std::string printable(std::string_view text) {
    if (is_utf8(text))
        return std::string(text);
    std::string shown;
    // Works byte by byte, so one bad byte also turns the valid accented characters around it into
    // \xNN. A backslash in the text is not doubled, so the result is for reading, not for
    // converting back.
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            shown += c;
        } else {
            // Room for the backslash, the x, two hex digits and the terminating zero.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            shown += escaped;
        }
    }
    return shown;
}

} // namespace json_text
