// The two JSON text forms, against literal bytes and against python3's json module.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/test_helpers.h"
#include "velorin_core/json_text.h"

using nlohmann::ordered_json;

namespace {

// Checks json_text::dump_utf8 and json_text::dump_ascii, which differ only in how they write
// characters beyond ASCII. Fixed tables pin the exact text of values and fractional numbers, then
// one larger record goes through Python's json module and has to come back as the same bytes. The
// last test feeds both functions malformed UTF-8 and expects an exception.
struct Case {
    const char* what;
    ordered_json value;
    std::string utf8;
    std::string ascii;
};

TEST(JsonText, WritesBothFormsByteForByte) {
    // Control bytes below 0x20 are escaped, but 0x7f stays a raw byte in both forms, so it sits
    // outside the raw string literals. Beyond U+FFFF the ASCII form needs a surrogate pair:
    // U+1F600 less 0x10000 is 0xF600, whose upper and lower ten bits give d83d and de00.
    const std::vector<Case> cases = {
        {"scalars", ordered_json::array({nullptr, true, false, 0, -7, 18446744073709551615ull}),
         "[null, true, false, 0, -7, 18446744073709551615]", "[null, true, false, 0, -7, 18446744073709551615]"},
        {"key order kept", ordered_json{{"z", 1}, {"a", ordered_json::object()}, {"m", ordered_json::array()}},
         R"({"z": 1, "a": {}, "m": []})", R"({"z": 1, "a": {}, "m": []})"},
        {"escapes", "q\" b\\ /\b\f\n\r\t\x1f\x7f",
         R"("q\" b\\ /\b\f\n\r\t\u001f)"
         "\x7f\"",
         R"("q\" b\\ /\b\f\n\r\t\u001f)"
         "\x7f\""},
        {"accented", "Zoé Ångström", "\"Zoé Ångström\"", R"("Zo\u00e9 \u00c5ngstr\u00f6m")"},
        {"beyond U+FFFF", "ok 😀 €", "\"ok 😀 €\"", R"("ok \ud83d\ude00 \u20ac")"},
        {"non-ASCII key", ordered_json{{"clé", "é"}}, "{\"clé\": \"é\"}", R"({"cl\u00e9": "\u00e9"})"},
        {"non-finite", std::numeric_limits<double>::infinity(), "null", "null"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(json_text::dump_utf8(c.value), c.utf8) << c.what;
        EXPECT_EQ(json_text::dump_ascii(c.value), c.ascii) << c.what;
    }
}

TEST(JsonText, FractionalNumbersTakeTheShortestFormThatReadsBack) {
    // The pairs straddle the switch to exponent form: 1e-4 and 1e15 are written out, 1.5e-5 and
    // 1e16 are not. Whole values keep ".0" and exponents have at least two digits.
    const std::vector<std::pair<double, std::string>> cases = {
        {4.5, "4.5"},
        {0.7506, "0.7506"},
        {1.0, "1.0"},
        {-0.0, "-0.0"},
        {0.1, "0.1"},
        {1e-4, "0.0001"},
        {1.5e-5, "1.5e-05"},
        {1e16, "1e+16"},
        {1e15, "1000000000000000.0"},
        {123456.789, "123456.789"},
        {-2.5e300, "-2.5e+300"},
        {5e-324, "5e-324"},
        {0.30000000000000004, "0.30000000000000004"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(json_text::dump_utf8(value), text);
        // -0.0 compares equal to 0.0, so its sign is pinned by the text comparison above, not by
        // this one.
        EXPECT_EQ(ordered_json::parse(text).get<double>(), value) << text;
    }
}

TEST(JsonText, AgreesWithPythonsJsonModule) {
    const ordered_json record = {
        {"clinicien", "Dr Zoé Lefèvre 😀"},
        {"limites_age", {13, 65}},
        {"mesures", {4.5, 0.7506, 1e-7, 12345678901234567.0, 2.0 / 3.0, -1.25e-300, 100.0}},
        {"vide", nullptr},
        {"texte", "tab\t \"q\" \\ \x02"},
        {"imbrique", {{"a", {{"b", ordered_json::array({true, false})}}}}},
    };
    const test_helpers::TempDir dir;
    // Python's input comes from the library's own dump(), so the functions under test have no part
    // in producing it.
    test_helpers::write_file(dir / "value.json", record.dump());
    for (const std::string form : {"ascii", "utf8"}) {
        const auto python = test_helpers::run_process(
            {test_helpers::system_python, RESULT_PEER_SCRIPT, "dumps", form, dir / "value.json"});
        ASSERT_EQ(python.exit_code, 0) << python.err;
        EXPECT_EQ(form == "ascii" ? json_text::dump_ascii(record) : json_text::dump_utf8(record), python.out) << form;
    }
}

TEST(JsonText, RefusesTextThatIsNotUtf8) {
    // In order: a byte UTF-8 never uses, a lone lead byte, an overlong slash, the surrogate
    // U+D800, a three-byte sequence cut short, and U+110000, one past the last code point.
    for (const std::string bad : {"\xff", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "a\xe2\x82", "\xf4\x90\x80\x80"}) {
        EXPECT_THROW(json_text::dump_utf8(bad), std::runtime_error);
        // Here the bad text is an object key, so keys have to be checked as well as values.
        EXPECT_THROW(json_text::dump_ascii(ordered_json{{bad, 1}}), std::runtime_error);
    }
}

} // namespace
