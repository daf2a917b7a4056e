// Result files written by the program, opened by the service tool and, as an independent
// peer, by pycryptodome; keys are made at test time.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/test_helpers.h"
#include "velorin_core/PatientEncrypter.h"

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using test_helpers::read_file;
using test_helpers::run_process;
using test_helpers::system_python;
using test_helpers::TempDir;
using test_helpers::write_file;

namespace {

// Seals a sample record with PatientEncrypter and opens the result with the service tool or the
// Python peer, both run as separate processes. The record and its expected JSON text are fixed
// side by side, so a successful decryption is compared byte for byte. The ResultFile fixture makes
// two key pairs once for the whole suite and gives each test its own folder for results. Other
// tests damage files, swap keys or pass unusable ones, and check exit codes, exceptions and that
// no result file appears.
const std::string tool = VELORIN_SERVICE_TOOL;
const std::string peer = RESULT_PEER_SCRIPT;

// ordered_json keeps insertion order, so these assignments fix the key order of the sealed text. A
// change here needs the same change in sample_text.
ordered_json sample_record() {
    ordered_json trial_1 = {{"image", "chat.png"}, {"temps", 312}, {"correct", true}};
    ordered_json trial_2 = {{"image", "pièce"}, {"temps", nullptr}, {"correct", false}};
    ordered_json record;
    record["clinicien"] = "Dr Zoé Lefèvre";
    record["age"] = 42;
    record["lateralite"] = nullptr;
    record["commentaire"] = "dit \"ça va\" \\ fin\nligne\ttab\x01";
    // The inner braces become an array because their elements are objects, not pairs that begin
    // with a string.
    record["testA"] = {{"essais", {trial_1, trial_2}}};
    record["note"] = 4.5;
    record["score"] = 0.7506;
    return record;
}

const std::string sample_text =
    R"json({"clinicien": "Dr Zoé Lefèvre", "age": 42, "lateralite": null, )json"
    R"json("commentaire": "dit \"ça va\" \\ fin\nligne\ttab\u0001", )json"
    R"json("testA": {"essais": [{"image": "chat.png", "temps": 312, "correct": true}, )json"
    R"json({"image": "pièce", "temps": null, "correct": false}]}, "note": 4.5, "score": 0.7506})json";

struct KeyPair {
    fs::path private_key;
    fs::path public_key;
};

// Failure is thrown because gtest's ASSERT macros cannot be used in a function that returns a
// value. The default of 2048 bits is what gives the 256-byte key block that the offsets in these
// tests rely on.
KeyPair make_key_pair(const TempDir& dir, const std::string& name, const std::string& bits = "2048") {
    KeyPair pair{dir / (name + "-private.pem"), dir / (name + "-public.pem")};
    const auto made = run_process({tool, "keygen", pair.private_key, pair.public_key, bits});
    if (made.exit_code != 0)
        throw std::runtime_error("keygen failed: " + made.err);
    return pair;
}

class ResultFile : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so the slow RSA key generation is not repeated
    // for each test.
    static void SetUpTestSuite() {
        keys_dir = new TempDir;
        service = make_key_pair(*keys_dir, "service");
        other = make_key_pair(*keys_dir, "other");
    }
    static void TearDownTestSuite() {
        delete keys_dir;
        keys_dir = nullptr;
    }

    // The default argument is evaluated at each call, so it sees the pair that SetUpTestSuite
    // assigned.
    test_helpers::ProcessResult decrypt(const fs::path& result, const KeyPair& pair = service) const {
        return run_process({tool, "decrypt", pair.private_key, result});
    }

    // A pointer lets the folder be created and deleted with the suite instead of during static
    // initialisation and program exit.
    static inline TempDir* keys_dir = nullptr;
    static inline KeyPair service;
    static inline KeyPair other;
    // gtest builds a new fixture object for each test, so result names can repeat between tests
    // without clashing.
    TempDir dir;
};

TEST_F(ResultFile, DecryptsToTheExactJsonTextWithTheToolAndAnIndependentPeer) {
    const fs::path result = dir / "result.velorin";
    PatientEncrypter::write_patient_to_crypted_file(sample_record(), result, service.public_key);

    // A 2048-bit key gives a 256-byte key block; 16 bytes of nonce and 16 of tag follow, and the
    // ciphertext is as long as the text.
    EXPECT_EQ(fs::file_size(result), 256 + 32 + sample_text.size());
    const auto by_tool = decrypt(result);
    ASSERT_EQ(by_tool.exit_code, 0) << by_tool.err;
    EXPECT_EQ(by_tool.out, sample_text);
    const auto by_peer = run_process({system_python, peer, "decrypt", service.private_key, result});
    ASSERT_EQ(by_peer.exit_code, 0) << by_peer.err;
    EXPECT_EQ(by_peer.out, sample_text);
}

// The opposite direction: the tool has to read a file that PatientEncrypter did not write, so the
// two cannot merely share a mistake about the format.
TEST_F(ResultFile, ToolOpensAFileMadeByTheIndependentPeer) {
    write_file(dir / "record.json", sample_text);
    const auto made =
        run_process({system_python, peer, "encrypt", service.public_key, dir / "record.json", dir / "peer.velorin"});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    const auto opened = decrypt(dir / "peer.velorin");
    ASSERT_EQ(opened.exit_code, 0) << opened.err;
    EXPECT_EQ(opened.out, sample_text);
}

TEST_F(ResultFile, TwoSavesOfOneRecordDifferInKeyBlockNonceAndCiphertext) {
    PatientEncrypter::write_patient_to_crypted_file(sample_record(), dir / "first", service.public_key);
    PatientEncrypter::write_patient_to_crypted_file(sample_record(), dir / "second", service.public_key);
    const std::string first = read_file(dir / "first");
    const std::string second = read_file(dir / "second");
    ASSERT_EQ(first.size(), second.size());
    // Bytes 0 to 255 are the key block, 256 to 271 the nonce, and the ciphertext starts at 288,
    // after the tag.
    EXPECT_NE(first.substr(0, 256), second.substr(0, 256));
    EXPECT_NE(first.substr(256, 16), second.substr(256, 16));
    EXPECT_NE(first.substr(288), second.substr(288));
    EXPECT_EQ(decrypt(dir / "second").out, sample_text);
}

TEST_F(ResultFile, ReplacesAnExistingFile) {
    const fs::path result = dir / "result.velorin";
    // The old content is longer than the new file, so a tail left over from it would show in the
    // size.
    write_file(result, std::string(5000, 'x'));
    PatientEncrypter::write_patient_to_crypted_file(sample_record(), result, service.public_key);
    EXPECT_EQ(fs::file_size(result), 288 + sample_text.size());
    EXPECT_EQ(decrypt(result).out, sample_text);
}

TEST_F(ResultFile, AnyChangedOrMissingByteFailsTheCheck) {
    const fs::path original = dir / "result.velorin";
    PatientEncrypter::write_patient_to_crypted_file(sample_record(), original, service.public_key);
    const std::string bytes = read_file(original);

    struct Damage {
        const char* what;
        std::size_t offset;
    };
    // The first and last byte of each of the four parts, so a part that the check left out at
    // either edge would be noticed.
    const Damage flips[] = {
        {"key block", 0},   {"key block end", 255}, {"nonce start", 256},      {"nonce end", 271},
        {"tag start", 272}, {"tag end", 287},       {"ciphertext start", 288}, {"ciphertext end", bytes.size() - 1},
    };
    for (const Damage& damage : flips) {
        std::string altered = bytes;
        // Flipping the lowest bit always changes the byte, whatever random value it holds.
        altered[damage.offset] = static_cast<char>(altered[damage.offset] ^ 0x01);
        write_file(dir / "altered", altered);
        const auto opened = decrypt(dir / "altered");
        EXPECT_EQ(opened.exit_code, 1) << damage.what;
        // Nothing may reach standard output on failure, so the tool cannot print plaintext before
        // the check has passed.
        EXPECT_TRUE(opened.out.empty()) << damage.what;
        EXPECT_FALSE(opened.err.empty()) << damage.what;
    }
    // An empty file, a cut inside the key block, one byte short of the 288 that precede the
    // ciphertext, and a file lacking only its last byte.
    for (const std::size_t length : {std::size_t{0}, std::size_t{100}, std::size_t{287}, bytes.size() - 1}) {
        write_file(dir / "truncated", bytes.substr(0, length));
        const auto opened = decrypt(dir / "truncated");
        EXPECT_EQ(opened.exit_code, 1) << "truncated to " << length;
        EXPECT_TRUE(opened.out.empty()) << "truncated to " << length;
    }
    // The other key has the same size, so the refusal cannot come from the length of the key
    // block.
    const auto wrong_key = decrypt(original, other);
    EXPECT_EQ(wrong_key.exit_code, 1);
    EXPECT_NE(wrong_key.err.find("not made for this private key"), std::string::npos) << wrong_key.err;
}

TEST_F(ResultFile, AcceptsPkcs1PublicKeysAndOtherKeySizes) {
    const fs::path pkcs1 = dir / "pkcs1.pem";
    const auto converted = run_process(
        {"/usr/bin/openssl", "rsa", "-pubin", "-in", service.public_key, "-RSAPublicKey_out", "-out", pkcs1});
    ASSERT_EQ(converted.exit_code, 0) << converted.err;
    // Confirms that openssl really produced the PKCS#1 form; otherwise the test would only repeat
    // the usual key format.
    ASSERT_NE(read_file(pkcs1).find("BEGIN RSA PUBLIC KEY"), std::string::npos);
    PatientEncrypter::write_patient_to_crypted_file(sample_record(), dir / "pkcs1.velorin", pkcs1);
    EXPECT_EQ(decrypt(dir / "pkcs1.velorin").out, sample_text);

    const KeyPair large = make_key_pair(dir, "large", "3072");
    PatientEncrypter::write_patient_to_crypted_file(sample_record(), dir / "large.velorin", large.public_key);
    // 3072 bits make a key block of 384 bytes, so the nonce starts at 384 here and a reader has to
    // take the offset from the key size.
    EXPECT_EQ(fs::file_size(dir / "large.velorin"), 384 + 32 + sample_text.size());
    EXPECT_EQ(decrypt(dir / "large.velorin", large).out, sample_text);
}

TEST_F(ResultFile, AKeyThatIsMissingOrNotRsaFailsAndLeavesNoFile) {
    const auto ec_made = run_process({"/usr/bin/openssl", "genpkey", "-algorithm", "EC", "-pkeyopt",
                                      "ec_paramgen_curve:P-256", "-out", dir / "ec-private.pem"});
    ASSERT_EQ(ec_made.exit_code, 0) << ec_made.err;
    const auto ec_public =
        run_process({"/usr/bin/openssl", "pkey", "-in", dir / "ec-private.pem", "-pubout", "-out", dir / "ec.pem"});
    ASSERT_EQ(ec_public.exit_code, 0) << ec_public.err;
    // The PEM lines are those of a public key, so looking at the header alone would not reject
    // this file.
    write_file(dir / "garbage.pem", "-----BEGIN PUBLIC KEY-----\nbm90IGEga2V5\n-----END PUBLIC KEY-----\n");
    write_file(dir / "empty.pem", "");

    // missing.pem is never created; ec.pem is a well-formed public key of the wrong kind.
    const char* keys[] = {"missing.pem", "ec.pem", "garbage.pem", "empty.pem"};
    for (const char* key : keys) {
        const fs::path result = dir / (std::string(key) + ".velorin");
        EXPECT_THROW(PatientEncrypter::write_patient_to_crypted_file(sample_record(), result, dir / key),
                     std::runtime_error)
            << key;
        EXPECT_FALSE(fs::exists(result)) << key;
    }
    // The service's private key is not a public key file either.
    EXPECT_THROW(PatientEncrypter::write_patient_to_crypted_file(sample_record(), dir / "x", service.private_key),
                 std::runtime_error);
    EXPECT_FALSE(fs::exists(dir / "x"));
}

// The repository's placeholder key is recognised by its first line and refused before
// anything is written; the rest of it is an ordinary key, which other readers take as it is
// and which, without the mark, seals a result as any key does.
TEST_F(ResultFile, ThePlaceholderKeyIsRefusedAndTheServicesKeyIsNot) {
    const fs::path placeholder = PLACEHOLDER_KEY;
    const fs::path result = dir / "result.velorin";
    EXPECT_THROW(PatientEncrypter::require_service_key(placeholder), PatientEncrypter::NoServiceKey);
    // Caught by hand instead of with EXPECT_THROW because the message is checked too; ADD_FAILURE
    // reports the case where nothing is thrown.
    try {
        PatientEncrypter::write_patient_to_crypted_file(sample_record(), result, placeholder);
        ADD_FAILURE() << "sealed to the placeholder";
    } catch (const PatientEncrypter::NoServiceKey& refused) {
        EXPECT_TRUE(std::string(refused.what())
                        .starts_with("this installation has no service key: results could not be read by anyone"))
            << refused.what();
    }
    // Has to come before the unmarked key is tried, since that write uses the same path.
    EXPECT_FALSE(fs::exists(result));

    const auto read_by_openssl = run_process({"/usr/bin/openssl", "pkey", "-pubin", "-in", placeholder, "-noout"});
    EXPECT_EQ(read_by_openssl.exit_code, 0) << read_by_openssl.err;
    const std::string text = read_file(placeholder);
    ASSERT_TRUE(text.starts_with(std::string(PatientEncrypter::placeholder_marker) + "\n"));
    // Drops the marker line and keeps the rest of the file unchanged.
    write_file(dir / "unmarked.pem", text.substr(text.find('\n') + 1));
    PatientEncrypter::write_patient_to_crypted_file(sample_record(), result, dir / "unmarked.pem");
    // Only the size is checked, as the test has no private key to open this result with.
    EXPECT_EQ(fs::file_size(result), 256 + 32 + sample_text.size());

    EXPECT_NO_THROW(PatientEncrypter::require_service_key(service.public_key));
}

TEST_F(ResultFile, AFolderThatCannotBeWrittenFailsAndLeavesNoFile) {
    EXPECT_THROW(PatientEncrypter::write_patient_to_crypted_file(sample_record(), dir / "absent" / "result.velorin",
                                                                 service.public_key),
                 std::runtime_error);
    // The missing parent folder must not be created as a side effect of the failed write.
    EXPECT_FALSE(fs::exists(dir / "absent"));
}

TEST_F(ResultFile, KeygenKeepsThePrivateKeyToItsOwner) {
    EXPECT_EQ(fs::status(service.private_key).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // rfind with position 0 can match only at the start, so this tests that the file begins with
    // the header.
    EXPECT_EQ(read_file(service.public_key).rfind("-----BEGIN PUBLIC KEY-----\n", 0), 0u);
}

TEST(ServiceTool, RefusesWrongUsage) {
    // No command, a missing argument, a key size of 512 and an unknown command. Wrong usage exits
    // with 2, while a file that cannot be opened exits with 1.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {tool}, {tool, "decrypt", "only-one"}, {tool, "keygen", "a", "b", "512"}, {tool, "sign", "a", "b"}}) {
        const auto run = run_process(args);
        EXPECT_EQ(run.exit_code, 2) << args.size();
        EXPECT_FALSE(run.err.empty()) << args.size();
    }
}

} // namespace
