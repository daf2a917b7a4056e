#pragma once
// Files the program writes are written whole or not at all: the bytes go to a temporary
// file in the target's folder, which is flushed to disk and renamed over the target, and
// the folder itself is flushed so the rename survives a crash. A process killed before the
// rename leaves its temporary file behind, named after the target; remove_leftovers()
// clears them away at the next start.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace atomic_file {

inline constexpr std::filesystem::perms default_mode =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write | std::filesystem::perms::group_read |
    std::filesystem::perms::others_read;

// Replaces (or creates) `path` with exactly `bytes`, with permissions `mode`. The folder
// must exist. Throws std::runtime_error naming the file and the reason; on failure the
// previous file, if any, is left as it was and no temporary file remains.
void write(const std::filesystem::path& path, std::string_view bytes, std::filesystem::perms mode = default_mode);

// The name of the file that write() made a temporary file named `name` for, or nothing
// when `name` does not have the temporary files' form ("." + target + "." + six letters or
// digits).
std::optional<std::string> target_of_temporary(std::string_view name);

// Removes the temporary files that interrupted writes left in `folder` for the targets that
// `wanted` accepts (given the target's name), and returns their paths. Throws
// std::runtime_error when the folder cannot be read or a file cannot be removed.
std::vector<std::filesystem::path> remove_leftovers(const std::filesystem::path& folder,
                                                    const std::function<bool(const std::string& target)>& wanted);

} // namespace atomic_file
