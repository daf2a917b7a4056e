// The account values of a configuration (server, login, password) are stored scrambled
// with a key that every exchanging installation shares: not a protection against a
// determined reader, only against the value being read at a glance.

#include <algorithm>
#include <stdexcept>
#include <string>

#include <botan/base64.h>
#include <botan/exceptn.h>
#include <glib.h>

#include "velorin_store/mailing.h"
#include "velorin_store/mailing_settings.h"

namespace mailing {

namespace {

// Base64's standard alphabet uses '+' and '/' where the URL-safe one has '-' and '_'.
std::string swap_alphabet(std::string text, char from_62, char from_63, char to_62, char to_63) {
    for (char& c : text) {
        if (c == from_62)
            c = to_62;
        else if (c == from_63)
            c = to_63;
    }
    return text;
}

std::string url_safe_base64_decode(std::string_view stored) {
    const auto not_url_safe = [](char c) { return !(g_ascii_isalnum(c) || c == '-' || c == '_' || c == '='); };
    if (stored.size() % 4 != 0 || std::any_of(stored.begin(), stored.end(), not_url_safe))
        throw std::runtime_error("Stored mail account value is not URL-safe Base64");
    const std::string standard = swap_alphabet(std::string(stored), '-', '_', '+', '/');
    try {
        const Botan::secure_vector<std::uint8_t> bytes = Botan::base64_decode(standard, false);
        return std::string(bytes.begin(), bytes.end());
    } catch (const Botan::Exception&) {
        throw std::runtime_error("Stored mail account value is not URL-safe Base64");
    }
}

// GLib's check refuses NUL, which is valid UTF-8 (a scrambled byte can land on code point
// 0): the parts between NULs are checked instead; a NUL never sits inside a sequence.
bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t start = 0; start <= bytes.size();) {
        const std::size_t end = std::min(bytes.find('\0', start), bytes.size());
        if (!g_utf8_validate_len(bytes.data() + start, end - start, nullptr))
            return false;
        start = end + 1;
    }
    return true;
}

} // namespace

std::string encode(std::string_view value, const ScrambleKey& key) {
    std::string shifted_text;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const auto shifted = static_cast<unsigned>((static_cast<unsigned char>(value[i]) + key[i % key.size()]) % 256);
        // One character per byte, code point 0 to 255, written in UTF-8.
        if (shifted < 0x80) {
            shifted_text += static_cast<char>(shifted);
        } else {
            shifted_text += static_cast<char>(0xC0 | (shifted >> 6));
            shifted_text += static_cast<char>(0x80 | (shifted & 0x3F));
        }
    }
    const std::string standard =
        Botan::base64_encode(reinterpret_cast<const std::uint8_t*>(shifted_text.data()), shifted_text.size());
    return swap_alphabet(standard, '+', '/', '-', '_');
}

std::string decode(std::string_view stored, const ScrambleKey& key) {
    const std::string shifted_text = url_safe_base64_decode(stored);
    if (!is_valid_utf8(shifted_text))
        throw std::runtime_error("Stored mail account value does not hold valid UTF-8 once Base64-decoded");
    std::string clear;
    std::size_t position = 0;
    for (const char* c = shifted_text.data(); c != shifted_text.data() + shifted_text.size();
         c = g_utf8_next_char(c), ++position) {
        const gunichar code_point = g_utf8_get_char(c);
        clear += static_cast<char>((256 + code_point - key[position % key.size()]) % 256);
    }
    if (!is_valid_utf8(clear))
        throw std::runtime_error("Stored mail account value does not unscramble to valid UTF-8 text; "
                                 "was it scrambled with another mail_scramble_key?");
    return clear;
}

std::string encode(std::string_view value) { return encode(value, load_settings().scramble_key); }

std::string decode(std::string_view stored) { return decode(stored, load_settings().scramble_key); }

} // namespace mailing
