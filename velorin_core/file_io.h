#pragma once
// Reading a whole file, with a failure a person can act on.

#include <filesystem>
#include <string>

namespace file_io {

// The bytes of `path`. Throws std::runtime_error "Cannot read the <what> <path>: <reason>"
// when it is missing, a folder, unreadable or fails while being read.
std::string read_all(const std::filesystem::path& path, const std::string& what);

} // namespace file_io
