/*
 * Loads a file into memory byte for byte and turns failures into one form of message.
 */
#include "velorin_core/file_io.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

namespace file_io {

std::string read_all(const fs::path& path, const std::string& what) {
    const auto refuse = [&](const std::string& reason) {
        return std::runtime_error("Cannot read the " + what + " " + path.string() + ": " + reason);
    };
    std::error_code ec;
    // Tested first because on some systems a folder opens like a file. A missing path is no
    // folder, so it goes on to the open below, which supplies the reason.
    if (fs::is_directory(path, ec))
        throw refuse("it is a folder");
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw refuse(std::strerror(errno));
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad())
        throw refuse(std::strerror(errno));
    return bytes;
}

} // namespace file_io
