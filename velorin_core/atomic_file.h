#pragma once
// Files the program writes are written whole or not at all: the bytes go to a temporary
// file in the target's folder, which is flushed to disk and renamed over the target, and
// the folder itself is flushed so the rename survives a crash.

#include <filesystem>
#include <string_view>

namespace atomic_file {

inline constexpr std::filesystem::perms default_mode =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write | std::filesystem::perms::group_read |
    std::filesystem::perms::others_read;

// Replaces (or creates) `path` with exactly `bytes`, with permissions `mode`. The folder
// must exist. Throws std::runtime_error naming the file and the reason; on failure the
// previous file, if any, is left as it was and no temporary file remains.
void write(const std::filesystem::path& path, std::string_view bytes, std::filesystem::perms mode = default_mode);

} // namespace atomic_file
