// The analysis service's side of the result files: makes the service's RSA key pair and
// opens result files with its private key.
//
//   velorin-service keygen PRIVATE_KEY PUBLIC_PEM [BITS]
//   velorin-service decrypt PRIVATE_KEY RESULT_FILE
//
// decrypt prints the record's JSON text, byte for byte, on standard output. Any failure
// (wrong key, altered or truncated file) prints a message on standard error and exits 1;
// a usage mistake exits 2.

#include <charconv>
#include <cstdio>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <botan/aead.h>
#include <botan/data_src.h>
#include <botan/pkcs8.h>
#include <botan/pubkey.h>
#include <botan/rsa.h>
#include <botan/system_rng.h>
#include <botan/x509_key.h>
#include <nlohmann/json.hpp>

#include "velorin_core/atomic_file.h"
#include "velorin_core/file_io.h"

namespace {

constexpr std::size_t content_key_bytes = 16;
constexpr std::size_t nonce_bytes = 16;
constexpr std::size_t tag_bytes = 16;
constexpr std::size_t default_bits = 2048;

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void keygen(const std::string& private_path, const std::string& public_path, std::size_t bits) {
    Botan::System_RNG rng;
    const Botan::RSA_PrivateKey key(rng, bits);
    // The private key opens every result file: readable by its owner only.
    atomic_file::write(private_path, Botan::PKCS8::PEM_encode(key),
                       std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    atomic_file::write(public_path, Botan::X509::PEM_encode(key));
}

std::unique_ptr<Botan::RSA_PrivateKey> load_private_key(const std::string& path) {
    Botan::DataSource_Memory source(file_io::read_all(path, "private key file"));
    std::unique_ptr<Botan::Private_Key> key;
    try {
        key = Botan::PKCS8::load_key(source);
    } catch (const Botan::Exception& e) {
        throw std::runtime_error("the private key file " + path + " holds no readable private key: " + e.what());
    }
    auto* rsa = dynamic_cast<Botan::RSA_PrivateKey*>(key.get());
    if (!rsa)
        throw std::runtime_error("the private key file " + path + " holds a " + key->algo_name() +
                                 " key, not an RSA key");
    key.release();
    return std::unique_ptr<Botan::RSA_PrivateKey>(rsa);
}

std::string decrypt(const std::string& private_path, const std::string& result_path) {
    const auto key = load_private_key(private_path);
    const std::string file = file_io::read_all(result_path, "result file");
    const std::size_t k = (key->key_length() + 7) / 8;
    if (file.size() < k + nonce_bytes + tag_bytes)
        throw std::runtime_error("the result file " + result_path + " is truncated: " + std::to_string(file.size()) +
                                 " bytes, at least " + std::to_string(k + nonce_bytes + tag_bytes) +
                                 " expected for this key");
    const auto* bytes = reinterpret_cast<const uint8_t*>(file.data());

    Botan::System_RNG rng;
    Botan::secure_vector<uint8_t> content_key;
    try {
        Botan::PK_Decryptor_EME unwrapper(*key, rng, "OAEP(SHA-1)");
        content_key = unwrapper.decrypt(bytes, k);
    } catch (const Botan::Exception&) {
        content_key.clear();
    }
    if (content_key.size() != content_key_bytes)
        throw std::runtime_error("the result file " + result_path +
                                 " was not made for this private key (its key block does not decrypt)");

    auto eax = Botan::AEAD_Mode::create_or_throw("AES-128/EAX", Botan::DECRYPTION);
    eax->set_key(content_key);
    eax->start(bytes + k, nonce_bytes);
    // Botan expects the tag after the ciphertext; the file keeps it before.
    Botan::secure_vector<uint8_t> sealed(bytes + k + nonce_bytes + tag_bytes, bytes + file.size());
    sealed.insert(sealed.end(), bytes + k + nonce_bytes, bytes + k + nonce_bytes + tag_bytes);
    try {
        eax->finish(sealed);
    } catch (const Botan::Invalid_Authentication_Tag&) {
        throw std::runtime_error("the result file " + result_path +
                                 " fails its authentication check: it was altered or damaged");
    }
    std::string text(sealed.begin(), sealed.end());
    if (!nlohmann::ordered_json::accept(text))
        throw std::runtime_error("the result file " + result_path + " decrypts to text that is not JSON");
    return text;
}

std::size_t parse_bits(const std::string& text) {
    std::size_t bits = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, bits);
    if (error != std::errc() || stop != end || bits < 1024 || bits > 16384)
        throw UsageError("BITS must be a whole number between 1024 and 16384");
    return bits;
}

int run(const std::vector<std::string>& args) {
    if (args.size() >= 3 && args.size() <= 4 && args[0] == "keygen") {
        keygen(args[1], args[2], args.size() == 4 ? parse_bits(args[3]) : default_bits);
        return 0;
    }
    if (args.size() == 3 && args[0] == "decrypt") {
        const std::string text = decrypt(args[1], args[2]);
        std::fwrite(text.data(), 1, text.size(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    throw UsageError("usage: velorin-service keygen PRIVATE_KEY PUBLIC_PEM [BITS]\n"
                     "       velorin-service decrypt PRIVATE_KEY RESULT_FILE");
}

} // namespace

int main(int argc, char** argv) {
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& e) {
        std::cerr << e.what() << '\n';
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "velorin-service: " << e.what() << '\n';
        return 1;
    }
}
