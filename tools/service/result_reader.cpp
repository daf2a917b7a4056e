/*
 * Makes the service's RSA key pair and opens result files with its private half. A result file
 * holds, in order, the content key wrapped with RSA, the nonce, the authentication tag and the
 * ciphertext. read_record() calls decrypt(), which reads the file and hands its bytes to
 * decrypt_bytes(); there the content key is unwrapped and opens the ciphertext in AES-128/EAX.
 * Text is returned only after the tag has matched and the JSON has parsed.
 */
#include "tools/service/result_reader.h"

#include <stdexcept>

#include <botan/aead.h>
#include <botan/data_src.h>
#include <botan/pkcs8.h>
#include <botan/pubkey.h>
#include <botan/system_rng.h>
#include <botan/x509_key.h>

#include "velorin_core/PatientEncrypter.h"
#include "velorin_core/atomic_file.h"
#include "velorin_core/file_io.h"
#include "velorin_core/json_input.h"

namespace fs = std::filesystem;

namespace result_reader {

using PatientEncrypter::content_key_bytes;
using PatientEncrypter::nonce_bytes;
using PatientEncrypter::tag_bytes;

void keygen(const fs::path& private_path, const fs::path& public_path, std::size_t bits) {
    Botan::System_RNG rng;
    const Botan::RSA_PrivateKey key(rng, bits);
    // The private key opens every result file: readable by its owner only.
    atomic_file::write(private_path, Botan::PKCS8::PEM_encode(key), fs::perms::owner_read | fs::perms::owner_write);
    // Written last: when writing the private key throws, no public key without its partner is left
    // behind.
    atomic_file::write(public_path, Botan::X509::PEM_encode(key));
}

std::unique_ptr<Botan::RSA_PrivateKey> load_private_key(const fs::path& path) {
    Botan::DataSource_Memory source(file_io::read_all(path, "private key file"));
    std::unique_ptr<Botan::Private_Key> key;
    try {
        key = Botan::PKCS8::load_key(source);
    } catch (const Botan::Exception& e) {
        throw std::runtime_error("the private key file " + path.string() +
                                 " holds no readable private key: " + e.what());
    }
    // PKCS#8 can hold keys of several algorithms; the cast gives null for one that is not RSA.
    auto* rsa = dynamic_cast<Botan::RSA_PrivateKey*>(key.get());
    if (!rsa)
        throw std::runtime_error("the private key file " + path.string() + " holds a " + key->algo_name() +
                                 " key, not an RSA key");
    // Both pointers name the same object: key gives up ownership here so that the returned pointer
    // alone deletes it.
    key.release();
    return std::unique_ptr<Botan::RSA_PrivateKey>(rsa);
}

std::string decrypt(const Botan::RSA_PrivateKey& key, const fs::path& result_path) {
    return decrypt_bytes(key, file_io::read_all(result_path, "result file"), result_path.string());
}

std::string decrypt_bytes(const Botan::RSA_PrivateKey& key, const std::string& file, const std::string& name) {
    // The key block is as long as the modulus, rounded up to whole bytes: 2048 bits give (2048 +
    // 7) / 8 = 256.
    const std::size_t k = (key.key_length() + 7) / 8;
    if (file.size() < k + nonce_bytes + tag_bytes)
        throw std::runtime_error("the result file " + name + " is truncated: " + std::to_string(file.size()) +
                                 " bytes, at least " + std::to_string(k + nonce_bytes + tag_bytes) +
                                 " expected for this key");
    const auto* bytes = reinterpret_cast<const uint8_t*>(file.data());

    Botan::System_RNG rng;
    Botan::secure_vector<uint8_t> content_key;
    try {
        Botan::PK_Decryptor_EME unwrapper(key, rng, "OAEP(SHA-1)");
        content_key = unwrapper.decrypt(bytes, k);
    } catch (const Botan::Exception&) {
        // An empty key fails the length test below, so a block that does not decrypt and one that
        // yields a wrong length end in the same message.
        content_key.clear();
    }
    if (content_key.size() != content_key_bytes)
        throw std::runtime_error("the result file " + name +
                                 " was not made for this private key (its key block does not decrypt)");

    auto eax = Botan::AEAD_Mode::create_or_throw("AES-128/EAX", Botan::DECRYPTION);
    eax->set_key(content_key);
    eax->start(bytes + k, nonce_bytes);
    // Botan expects the tag after the ciphertext; the file keeps it before.
    Botan::secure_vector<uint8_t> sealed(bytes + k + nonce_bytes + tag_bytes, bytes + file.size());
    sealed.insert(sealed.end(), bytes + k + nonce_bytes, bytes + k + nonce_bytes + tag_bytes);
    try {
        // Decrypts in place and drops the tag from the end, so that the buffer then holds the
        // plain text alone.
        eax->finish(sealed);
    } catch (const Botan::Invalid_Authentication_Tag&) {
        throw std::runtime_error("the result file " + name +
                                 " fails its authentication check: it was altered or damaged");
    }
    std::string text(sealed.begin(), sealed.end());
    // Anyone holding the public key can make a result file: read with the program's own
    // reader, which refuses what it could not handle, naming the file.
    json_input::parse(text, "result file", name);
    return text;
}

nlohmann::ordered_json read_record(const Botan::RSA_PrivateKey& key, const fs::path& result_path) {
    // decrypt() parses the text only as a check and returns the text itself, so it is parsed again
    // here. An array or a number is valid JSON too, hence the test that follows.
    nlohmann::ordered_json record = json_input::parse(decrypt(key, result_path), "result file", result_path);
    if (!record.is_object())
        throw std::runtime_error("the result file " + result_path.string() +
                                 " holds no patient record (its JSON text is not an object)");
    return record;
}

} // namespace result_reader
