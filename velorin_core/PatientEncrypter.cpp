/*
 * Seals one patient record into a file by hybrid encryption: a fresh AES-128 key encrypts the JSON
 * text in EAX mode, and the RSA public key wraps that AES key. The text is made and the public key
 * loaded first, so a failure in either ends the call before any output. The parts are gathered in
 * one string in memory and handed to atomic_file::write in a single call. The early check and the
 * writer share one placeholder test, so the writer still refuses when a caller skipped the check.
 */
#include "velorin_core/PatientEncrypter.h"

#include <memory>
#include <stdexcept>
#include <string>

#include <botan/aead.h>
#include <botan/data_src.h>
#include <botan/pem.h>
#include <botan/pubkey.h>
#include <botan/rsa.h>
#include <botan/system_rng.h>
#include <botan/x509_key.h>

#include "velorin_core/atomic_file.h"
#include "velorin_core/file_io.h"
#include "velorin_core/json_text.h"

namespace fs = std::filesystem;

namespace PatientEncrypter {

namespace {

// Used both to recognise a PKCS#1 file and to decode it, so the two steps cannot disagree.
constexpr auto pkcs1_label = "RSA PUBLIC KEY";

// The rest of a placeholder file parses as an ordinary key, so only this test of its opening text
// tells the two apart.
bool is_placeholder(const std::string& key_text) { return key_text.starts_with(placeholder_marker); }

// A service may hand its key as SubjectPublicKeyInfo ("BEGIN PUBLIC KEY") or as bare
// PKCS#1 ("BEGIN RSA PUBLIC KEY"); Botan's X509 loader reads only the first.
std::unique_ptr<Botan::RSA_PublicKey> load_rsa_public_key(const fs::path& path) {
    const std::string text = file_io::read_all(path, "public key file");
    // Tested outside the try block: the handler below would turn NoServiceKey into a plain
    // std::runtime_error and callers could no longer catch it by type.
    if (is_placeholder(text))
        throw NoServiceKey(path);
    try {
        if (text.find(std::string("-----BEGIN ") + pkcs1_label + "-----") != std::string::npos) {
            const Botan::secure_vector<uint8_t> decoded = Botan::PEM_Code::decode_check_label(text, pkcs1_label);
            // The decoder returns a secure_vector while the key's constructor takes a std::vector,
            // hence the copy.
            const std::vector<uint8_t> bits(decoded.begin(), decoded.end());
            // Bare PKCS#1 holds only the modulus and exponent, so the algorithm identifier is
            // supplied here.
            return std::make_unique<Botan::RSA_PublicKey>(
                Botan::AlgorithmIdentifier("RSA", Botan::AlgorithmIdentifier::USE_NULL_PARAM), bits);
        }
        Botan::DataSource_Memory source(text);
        std::unique_ptr<Botan::Public_Key> key(Botan::X509::load_key(source));
        if (auto* rsa = dynamic_cast<Botan::RSA_PublicKey*>(key.get())) {
            // The cast pointer and `key` name the same object; `key` must let go before the new
            // unique_ptr takes over, or it would be deleted twice.
            key.release();
            return std::unique_ptr<Botan::RSA_PublicKey>(rsa);
        }
        // Caught just below, so its text becomes the end of the message that names the file.
        throw std::runtime_error("it holds a " + key->algo_name() + " key");
    } catch (const std::exception& e) {
        throw std::runtime_error("The public key file " + path.string() +
                                 " does not hold an RSA public key: " + e.what());
    }
}

} // namespace

void require_service_key(const fs::path& public_key_path) {
    if (is_placeholder(file_io::read_all(public_key_path, "public key file")))
        throw NoServiceKey(public_key_path);
}

void write_patient_to_crypted_file(const nlohmann::ordered_json& record, const fs::path& path,
                                   const fs::path& public_key_path) {
    const std::string text = json_text::dump_utf8(record);
    const auto public_key = load_rsa_public_key(public_key_path);

    // Declared outside the try block so that the write can follow it, and a write error keeps its
    // own message.
    std::string bytes;
    try {
        Botan::System_RNG rng;
        // A new key and nonce are drawn for every file, so no two results share them by design.
        const Botan::secure_vector<uint8_t> content_key = rng.random_vec(content_key_bytes);
        Botan::PK_Encryptor_EME key_wrapper(*public_key, rng, "OAEP(SHA-1)");
        const std::vector<uint8_t> wrapped_key = key_wrapper.encrypt(content_key, rng);

        const Botan::secure_vector<uint8_t> nonce = rng.random_vec(nonce_bytes);
        auto eax = Botan::AEAD_Mode::create_or_throw("AES-128/EAX", Botan::ENCRYPTION);
        eax->set_key(content_key);
        eax->start(nonce);
        // Starts as the plaintext and is encrypted in place; finish() makes it tag_bytes longer.
        Botan::secure_vector<uint8_t> sealed(text.begin(), text.end());
        eax->finish(sealed); // ciphertext followed by the tag

        // The file wants the tag ahead of the ciphertext, but EAX leaves it at the end. For a
        // 100-byte text `sealed` is 116 bytes and the tag begins at offset 100; with a 2048-bit
        // key the file is 256 + 16 + 16 + 100 = 388 bytes.
        const auto tag_begin = sealed.end() - tag_bytes;
        bytes.reserve(wrapped_key.size() + nonce_bytes + sealed.size());
        bytes.append(wrapped_key.begin(), wrapped_key.end());
        bytes.append(nonce.begin(), nonce.end());
        bytes.append(tag_begin, sealed.end());
        bytes.append(sealed.begin(), tag_begin);
    } catch (const Botan::Exception& e) {
        throw std::runtime_error("Cannot encrypt the result file " + path.string() + ": " + e.what());
    }
    atomic_file::write(path, bytes);
}

} // namespace PatientEncrypter
