#pragma once
// Saving a result writes two files: the encrypted result file, then the correspondence row
// that links it to its patient. So that a save cut short (the process killed, the machine
// stopped) never leaves a result file that no row links to a patient, the save first puts
// its row and its result file's name in a pending-save file beside the correspondence file,
// and removes it once the row is written. At the next start recover() finishes such a save
// or finds that nothing of it was kept, and clears away the temporary files of writes that
// were cut short.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace result_saving {

// Creates the correspondence file with its header row, readable by its owner only, when no
// file is there.
void create_correspondence(const std::filesystem::path& correspondence);

// Appends `row` (CR LF included) to the correspondence file with one write and flushes it to
// disk; a write that the disk takes only in part is cut back off. An older file that others
// could read is made private first. Throws std::runtime_error naming the file and the reason.
void append_row(const std::filesystem::path& correspondence, std::string_view row);

// The pending-save file: "." + the correspondence file's name + ".pending", beside it. It
// holds the length of the result file's name in decimal and a line feed, the name, and the
// row's bytes.
std::filesystem::path pending_path(const std::filesystem::path& correspondence);

// Saves a result: `write_result` puts the result file at `result` (whole or not at all),
// then `row` is appended to the correspondence file. A failure takes back what was done
// (the result file is removed) and goes to the caller. Refused while an earlier save is
// still pending (its pending-save file could not be removed): the next start finishes it.
void save(const std::filesystem::path& result, const std::filesystem::path& correspondence, const std::string& row,
          const std::function<void()>& write_result);

// At start-up, before anything is saved: removes the temporary files that interrupted
// writes left in `results_dir` and beside the correspondence file; finishes a pending save
// whose result file is in `results_dir` (its row is written, or completed when a write cut
// it) and drops one whose result file is not; and removes a row cut short at the end of the
// correspondence file. Each of these is logged. Throws std::runtime_error when a file cannot
// be read or written; what is left is then put right by the next start.
void recover(const std::filesystem::path& results_dir, const std::filesystem::path& correspondence);

} // namespace result_saving
