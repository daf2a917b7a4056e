/*
 * Makes one scratch folder per process on the first call to folder, and turns a failed write or a
 * broken check into an abort.
 */
#include "fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <spdlog/spdlog.h>

namespace fs = std::filesystem;

namespace fuzz_support {

namespace {

struct Folder {
    Folder() {
        const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string pattern = (base / "velorin-fuzz-XXXXXX").string();
        // mkdtemp writes the final name over the X's in place, so it needs a writable buffer,
        // which then holds the path.
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("cannot make a folder for the fuzzer in " + base.string());
        path = pattern;
        spdlog::set_level(spdlog::level::off);
    }
    ~Folder() {
        // Given an error_code, remove_all reports a filesystem error there instead of throwing out
        // of the destructor.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

} // namespace

const fs::path& folder() {
    static const Folder made;
    return made.path;
}

void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushing here brings out a failed open or write, which the stream's destructor would pass
    // over in silence.
    if (!out.flush())
        broken("cannot write " + path.string());
}

std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

void broken(const std::string& what) {
    std::fprintf(stderr, "fuzz target: %s\n", what.c_str());
    std::abort();
}

} // namespace fuzz_support
