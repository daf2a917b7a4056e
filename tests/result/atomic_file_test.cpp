// Whole-or-nothing file replacement.

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/test_helpers.h"
#include "velorin_core/atomic_file.h"

namespace fs = std::filesystem;
using test_helpers::read_file;
using test_helpers::TempDir;

namespace {

// Replaces files through atomic_file::write, then checks the content, the permission bits and what
// is left in the folder. Both tests count the folder's entries, which is how a temporary file left
// beside the target would show up. Failures are provoked by a folder standing at the target and by
// a missing parent folder.
std::size_t entries_in(const fs::path& folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(AtomicFile, CreatesAndReplacesWithExactBytesAndMode) {
    const TempDir dir;
    // The length is given because a bare literal would end at the NUL: the 6 bytes are a, NUL, b,
    // CR, LF and 0xff.
    const std::string binary("a\0b\r\n\xff", 6);
    atomic_file::write(dir / "f", binary);
    EXPECT_EQ(read_file(dir / "f"), binary);
    EXPECT_EQ(fs::status(dir / "f").permissions() & fs::perms::all, atomic_file::default_mode);

    atomic_file::write(dir / "f", "", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(read_file(dir / "f"), "");
    EXPECT_EQ(fs::status(dir / "f").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(AtomicFile, AFailedReplacementKeepsTheOldFileAndLeavesNoTemporary) {
    const TempDir dir;
    // A folder at the target makes the final rename fail after everything was written.
    fs::create_directory(dir / "target");
    test_helpers::write_file(dir / "target" / "inside", "old");
    EXPECT_THROW(atomic_file::write(dir / "target", "new"), std::runtime_error);
    EXPECT_EQ(read_file(dir / "target" / "inside"), "old");
    EXPECT_EQ(entries_in(dir.path()), 1u);

    EXPECT_THROW(atomic_file::write(dir / "missing" / "f", "new"), std::runtime_error);
    EXPECT_EQ(entries_in(dir.path()), 1u);
}

} // namespace
