#pragma once
// The result file: one patient record, readable by the analysis service alone.
// Layout: k bytes of RSA-OAEP (SHA-1, MGF1-SHA-1, empty label) wrapped AES-128 key,
// 16-byte EAX nonce, 16-byte EAX tag, then the ciphertext of the record's JSON text
// (json_text::dump_utf8). k is the byte length of the public key's modulus.

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace PatientEncrypter {

// The fixed parts of the layout, in bytes: the writer and the service's reader share them.
inline constexpr std::size_t content_key_bytes = 16;
inline constexpr std::size_t nonce_bytes = 16;
inline constexpr std::size_t tag_bytes = 16;

// The first line of the key file that the repository keeps in place of the service's key, for
// an installation built without one: its private half was never kept, so a result sealed to
// it could be read by no one. The rest of the file is an ordinary key.
inline constexpr const char* placeholder_marker = "# Velorin placeholder key: not the analysis service's";

// Raised instead of sealing a result to the placeholder key.
class NoServiceKey : public std::runtime_error {
public:
    explicit NoServiceKey(const std::filesystem::path& public_key_path)
        : std::runtime_error("this installation has no service key: results could not be read by anyone (" +
                             public_key_path.string() + " is the placeholder key)") {}
};

// Throws NoServiceKey when the key file at `public_key_path` is the placeholder, and
// std::runtime_error when it cannot be read: a caller checks it before writing anything.
void require_service_key(const std::filesystem::path& public_key_path);

// Encrypts `record` under the RSA public key in `public_key_path` (PEM, either
// "BEGIN PUBLIC KEY" or "BEGIN RSA PUBLIC KEY") and writes the result file to `path`,
// replacing any file there. The key is read and checked before the output is touched,
// and the file is written whole or not at all. Throws NoServiceKey for the placeholder key,
// std::runtime_error when the key is missing or not an RSA public key, or when the file
// cannot be written.
void write_patient_to_crypted_file(const nlohmann::ordered_json& record, const std::filesystem::path& path,
                                   const std::filesystem::path& public_key_path);

} // namespace PatientEncrypter
