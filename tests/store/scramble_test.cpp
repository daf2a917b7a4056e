// Scrambling of the account values and the mail settings file.

#include <gtest/gtest.h>

#include "tests/store/mail_test_support.h"
#include "velorin_store/mailing.h"
#include "velorin_store/mailing_settings.h"

using namespace mail_test;
using nlohmann::ordered_json;

namespace {

// The cast to unsigned char matters: where char is signed, a byte such as 0xC3 is negative, and
// shifting it would give an index outside the digits. It comes out as "c3".
std::string hex(const std::string& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

std::string hex(const mailing::ScrambleKey& key) { return hex(std::string(key.begin(), key.end())); }

// The values cover the edges of the scheme: no text at all, a sum that wraps round to a NUL
// character, letters of two to four bytes, and a text long enough for the key to start again.
const std::vector<std::string> sample_values{
    "",
    "smtp.cabinet-dupont.fr",
    "d", // 'd' + 0x9c is 256: code point 0
    "Mot-de-passe-Très-Secret-42",
    "Éloïse Müller-Straße, « ça va » 日本語 🙂",
    "a value well beyond sixteen bytes, so that the key is used two and three times",
};

TEST(Scrambling, RoundTripsGiveBackEveryText) {
    for (const std::string& value : sample_values) {
        SCOPED_TRACE(value);
        EXPECT_EQ(mailing::decode(mailing::encode(value, test_key), test_key), value);
    }
}

// A round trip would also succeed if encoding and decoding shared the same mistake. Here each
// encoding is compared with that of a separate Python script.
TEST(Scrambling, MatchesAnIndependentImplementation) {
    // Key and values travel as hexadecimal arguments, so accents and emoji do not depend on how
    // the script's Python decodes its command line. An empty value stays an argument of its own.
    std::vector<std::string> argv{"/usr/bin/python3", SCRAMBLE_PEER_SCRIPT, hex(test_key)};
    for (const std::string& value : sample_values)
        argv.push_back(hex(value));
    const test_helpers::ProcessResult peer = test_helpers::run_process(argv);
    ASSERT_EQ(peer.exit_code, 0) << peer.err;
    std::istringstream expected(peer.out);
    for (const std::string& value : sample_values) {
        std::string line;
        // The script answers with one line for each value, in the order of the arguments. ASSERT
        // stops at a missing line, since the comparisons after it would have nothing to go by.
        ASSERT_TRUE(std::getline(expected, line));
        EXPECT_EQ(mailing::encode(value, test_key), line) << value;
    }
}

TEST(Scrambling, FixedEncodings) {
    // Only the first and the last key bytes shift: position 16 takes the first one again
    // ("B"), not the sixteenth (which gives code point 0xC1, two bytes C3 81).
    const mailing::ScrambleKey key{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80};
    // The 17 letters give 1 + 14 + 2 + 1 = 18 bytes, because the sum at position 15 takes two.
    // That makes 24 Base64 characters without padding.
    EXPECT_EQ(mailing::encode(std::string(17, 'A'), key), "QkFBQUFBQUFBQUFBQUFBw4FC");
    // "A" + 0x80 at position 15 is code point 0xC1, written in two bytes (C3 81).
    EXPECT_EQ(mailing::encode(std::string(16, 'A'), key), "QkFBQUFBQUFBQUFBQUFBw4E=");
    // Code points from 128 on take two bytes; Base64 in the URL-safe alphabet ("-", "_").
    EXPECT_EQ(mailing::encode("\xfe\xff\xfe\xff", key), "w7_Dv8O-w78=");
    EXPECT_EQ(mailing::encode(">?>?", key), "Pz8-Pw==");
    EXPECT_EQ(mailing::decode("Pz8-Pw==", key), ">?>?");
}

TEST(Scrambling, RefusesStoredValuesThatAreNotScrambledText) {
    // The first four values fail as Base64, the fifth once its bytes are read as UTF-8, and the
    // last only after unscrambling. Encoding accepts bytes that are not UTF-8, which is how the
    // last value can be made at all.
    const struct {
        const char* name;
        std::string stored;
    } cases[] = {
        {"length not a multiple of four", "QUJ"},
        {"standard alphabet instead of URL-safe", "w79/w77Dvw=="},
        {"character outside Base64", "QU*D"},
        {"padding in the middle", "QQ==QUJD"},
        {"Base64 of bytes that are not UTF-8", "_w=="},
        {"unscrambles to bytes that are not UTF-8", mailing::encode("\xff", test_key)},
    };
    for (const auto& [name, stored] : cases) {
        SCOPED_TRACE(name);
        EXPECT_THROW(mailing::decode(stored, test_key), std::runtime_error);
    }
}

TEST(MailSettings, KeyAndAddressesComeFromTheSettingsFile) {
    const TestInstallation installation;
    const mailing::Settings settings = mailing::load_settings();
    EXPECT_EQ(settings.invitation_sender_address, invitation_sender);
    EXPECT_EQ(settings.service_results_address, service_results);
    EXPECT_EQ(settings.scramble_key, test_key);
    EXPECT_EQ(settings.connect_timeout, std::chrono::seconds(5));
    EXPECT_EQ(settings.overall_timeout, std::chrono::seconds(30));
    EXPECT_FALSE(settings.ca_file.has_value());
    // The forms without a key must use the one in the settings file. Each is paired with a call
    // that is given the same key, so a different key in either direction would show.
    EXPECT_EQ(mailing::encode("smtp.example.org"), mailing::encode("smtp.example.org", test_key));
    EXPECT_EQ(mailing::decode(mailing::encode("smtp.example.org", test_key)), "smtp.example.org");
}

TEST(MailSettings, TimeoutsHaveDefaults) {
    const TestInstallation installation;
    ordered_json settings = installation.default_settings(std::nullopt);
    // Both entries are removed from otherwise complete settings, so the limits read back, 20 and
    // 120 seconds, are the built-in ones and not the 5 and 30 of the test installation.
    settings.erase("connect_timeout_seconds");
    settings.erase("overall_timeout_seconds");
    installation.write_settings(settings);
    EXPECT_EQ(mailing::load_settings().connect_timeout, std::chrono::seconds(20));
    EXPECT_EQ(mailing::load_settings().overall_timeout, std::chrono::seconds(120));
}

TEST(MailSettings, ShippedFileIsComplete) {
    const TestInstallation installation;
    // The installation already has a settings file, and copy_file reports an error for an existing
    // target unless told to overwrite it.
    std::filesystem::copy_file(std::filesystem::path(VELORIN_SOURCE_ROOT) / "velorin_gui" / "mail_settings.json",
                               installation.gui_dir() / "mail_settings.json",
                               std::filesystem::copy_options::overwrite_existing);
    const mailing::Settings settings = mailing::load_settings();
    EXPECT_FALSE(settings.ca_file.has_value());
    EXPECT_EQ(settings.connect_timeout, std::chrono::seconds(20));
    EXPECT_EQ(settings.overall_timeout, std::chrono::seconds(120));
}

TEST(MailSettings, MissingOrMalformedSettingsAreNamed) {
    const TestInstallation installation;
    const struct {
        const char* name;
        // Each change is made to a fresh copy of settings that load without error, so a refusal
        // can only come from that one change. The third member is the text that the failure must
        // contain.
        std::function<void(ordered_json&)> change;
        const char* named;
    } cases[] = {
        {"no sender", [](ordered_json& s) { s.erase("invitation_sender_address"); }, "invitation_sender_address"},
        {"results address not an address", [](ordered_json& s) { s["service_results_address"] = "resultats"; },
         "service_results_address"},
        {"address with a line break", [](ordered_json& s) { s["service_results_address"] = "a@b.example\r\nBcc: x@y"; },
         "service_results_address"},
        {"no key", [](ordered_json& s) { s.erase("mail_scramble_key"); }, "mail_scramble_key"},
        {"key of 15 bytes", [](ordered_json& s) { s["mail_scramble_key"] = std::string(30, 'a'); },
         "mail_scramble_key"},
        {"key not hexadecimal", [](ordered_json& s) { s["mail_scramble_key"] = std::string(32, 'g'); },
         "mail_scramble_key"},
        {"time-out of zero", [](ordered_json& s) { s["connect_timeout_seconds"] = 0; }, "connect_timeout_seconds"},
        {"time-out as text", [](ordered_json& s) { s["overall_timeout_seconds"] = "120"; }, "overall_timeout_seconds"},
        {"authority file missing", [](ordered_json& s) { s["ca_file"] = "nowhere.pem"; }, "ca_file"},
        {"misspelt setting", [](ordered_json& s) { s["ca-file"] = "x.pem"; }, "ca-file"},
    };
    // The key cases separate length from content: 30 digits are 15 bytes, one too few, while 32
    // times "g" has the right length but no hexadecimal digit. An unknown name such as "ca-file"
    // is refused too, so a typing error is not silently ignored.
    for (const auto& [name, change, named] : cases) {
        SCOPED_TRACE(name);
        ordered_json settings = installation.default_settings(std::nullopt);
        change(settings);
        installation.write_settings(settings);
        try {
            mailing::load_settings();
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& failure) {
            EXPECT_NE(std::string(failure.what()).find(named), std::string::npos) << failure.what();
        }
    }
}

TEST(MailSettings, UnreadableOrInvalidFileIsRefused) {
    const TestInstallation installation;
    std::filesystem::remove(installation.gui_dir() / "mail_settings.json");
    EXPECT_THROW(mailing::load_settings(), std::runtime_error);
    // Encoding without a key reads the settings file to get one, so it fails along with it.
    EXPECT_THROW(mailing::encode("x"), std::runtime_error);
    // Now the file is there but its JSON breaks off in the middle, which has to be refused just as
    // a missing file is.
    test_helpers::write_file(installation.gui_dir() / "mail_settings.json", "{\"mail_scramble_key\": ");
    EXPECT_THROW(mailing::load_settings(), std::runtime_error);
}

} // namespace
