#pragma once
// The one way the program reads JSON text from a file: configuration files (installed from
// e-mail attachments, so from anyone), the stored configuration, the protocol and mail
// settings, and decrypted result files. Every failure names the file; values nested
// deeper than max_depth are refused before anything copies, compares or writes them,
// since those walk the nesting recursively and a deep enough text would overflow the stack.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace json_input {

// Far beyond any file the program writes or reads (a result file nests five levels).
inline constexpr std::size_t max_depth = 512;

// Parses `text`, the content of `file`, described to the user as `what` ("configuration
// file", "protocol settings file", ...). Throws std::runtime_error "The <what> <file> ..."
// saying in plain words what is wrong: not JSON (with the place), a number too large to
// hold, or nesting deeper than max_depth.
nlohmann::ordered_json parse(std::string_view text, const std::string& what, const std::filesystem::path& file);

} // namespace json_input
