#pragma once
// The service's side of a result file: its private key, and opening a result file with it
// into the record's JSON text and the record itself.

#include <botan/rsa.h>

#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace result_reader {

// Makes the service's key pair: the private key (PKCS#8 PEM, readable by its owner only)
// and the public key to install as the program's "public.pem".
void keygen(const std::filesystem::path& private_path, const std::filesystem::path& public_path, std::size_t bits);

// Throws std::runtime_error naming the file when it holds no RSA private key.
std::unique_ptr<Botan::RSA_PrivateKey> load_private_key(const std::filesystem::path& path);

// The record's JSON text, byte for byte. Throws std::runtime_error naming the file when it
// is unreadable, truncated, made for another key, altered, or not JSON.
std::string decrypt(const Botan::RSA_PrivateKey& key, const std::filesystem::path& result_path);
// The same for a result file's bytes (a mail's attachment), named `name` in the failures.
std::string decrypt_bytes(const Botan::RSA_PrivateKey& key, const std::string& file, const std::string& name);

// The record: decrypt() parsed. Throws std::runtime_error when the JSON text is not an
// object.
nlohmann::ordered_json read_record(const Botan::RSA_PrivateKey& key, const std::filesystem::path& result_path);

} // namespace result_reader
