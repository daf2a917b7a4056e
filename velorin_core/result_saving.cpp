/*
 * Saves a test result together with its correspondence row so that an interruption between the two
 * can be repaired. save() first records the result's name and the row in a pending-save file next
 * to the correspondence file, then has the result written, appends the row and drops the record.
 * recover() reads a record left behind and lets the presence of the result file decide whether the
 * row is still owed. While a record exists, save() refuses to start, so recover() has to run
 * first.
 */
#include "velorin_core/result_saving.h"

#include "velorin_core/atomic_file.h"
#include "velorin_core/correspondance_csv.h"
#include "velorin_core/file_io.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <stdexcept>

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace result_saving {

namespace {

// The pending-save file carries the same row as the correspondence file, so both are created with
// these rights.
constexpr fs::perms owner_only = fs::perms::owner_read | fs::perms::owner_write;

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd(fd) {}
    // A copy would close the same descriptor a second time, perhaps after the system had given its
    // number to another file.
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd >= 0)
            ::close(fd);
    }
    int get() const { return fd; }

private:
    int fd;
};

int open_correspondence(const fs::path& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot open the correspondence file " + path.string() + ": " + std::strerror(errno));
    return fd;
}

// Cuts the correspondence file back to its first `size` bytes, on disk.
void cut_back(const fs::path& path, off_t size) {
    const FileDescriptor file(open_correspondence(path, O_WRONLY));
    if (::ftruncate(file.get(), size) != 0 || ::fsync(file.get()) != 0)
        throw std::runtime_error("cannot cut the correspondence file " + path.string() +
                                 " back to its whole rows: " + std::strerror(errno));
}

// What finishing a save takes: the result's bare file name, looked up in the results folder, and
// its row with the CR LF included.
struct Pending {
    std::string result_name;
    std::string row;
};

// The byte length in front marks where the name ends, so no separator is needed: name "a.bin" and
// row "x;y" CR LF give "5", a line feed, then "a.binx;y" CR LF.
std::string pending_bytes(const Pending& pending) {
    return std::to_string(pending.result_name.size()) + "\n" + pending.result_name + pending.row;
}

// The pending save in `bytes`, or nothing when they are not one: a name of the length given
// that could be a result file's, then exactly one whole row.
std::optional<Pending> parse_pending(std::string_view bytes) {
    const std::size_t line_end = bytes.find('\n');
    if (line_end == std::string_view::npos)
        return std::nullopt;
    std::size_t length = 0;
    // The digits must fill the first line, so "5x" or an empty line is refused. The size check
    // cannot wrap, because line_end is below bytes.size().
    const auto [number_end, error] = std::from_chars(bytes.data(), bytes.data() + line_end, length);
    if (error != std::errc() || number_end != bytes.data() + line_end || length == 0 ||
        length > bytes.size() - line_end - 1)
        return std::nullopt;
    Pending pending{std::string(bytes.substr(line_end + 1, length)), std::string(bytes.substr(line_end + 1 + length))};
    // recover() joins this name to the results folder, and a slash or ".." would lead out of it.
    // The row must end with a CR LF outside quotes, otherwise appending it would leave a cut row.
    if (pending.result_name.find('/') != std::string::npos || pending.result_name == "." ||
        pending.result_name == ".." || pending.row.empty() ||
        correspondance_csv::whole_rows_length(pending.row) != pending.row.size())
        return std::nullopt;
    return pending;
}

// The pending save is over. A pending-save file that cannot be removed is only logged: it
// refuses the next save, and the next start finds its work done and removes it.
void end_pending(const fs::path& correspondence) {
    // ENOENT counts as success, since recover() also comes here when nothing was pending.
    if (::unlink(pending_path(correspondence).c_str()) != 0 && errno != ENOENT)
        SPDLOG_ERROR("cannot remove the pending-save file {}: {}", pending_path(correspondence).string(),
                     std::strerror(errno));
}

void remove_leftovers(const fs::path& results_dir, const fs::path& correspondence) {
    const std::string pending_name = pending_path(correspondence).filename().string();
    std::vector<fs::path> removed =
        atomic_file::remove_leftovers(results_dir, [](const std::string& target) { return target.ends_with(".bin"); });
    for (const fs::path& path :
         atomic_file::remove_leftovers(correspondence.parent_path(), [&](const std::string& target) {
             return target == correspondence.filename() || target == pending_name;
         }))
        removed.push_back(path);
    for (const fs::path& path : removed)
        SPDLOG_WARN("Removed {}, the temporary file of a write that was cut short", path.string());
}

// Brings the correspondence file to whole rows, ending with `pending`'s row when there is
// one, and says what it did.
void mend_correspondence(const fs::path& correspondence, const std::optional<Pending>& pending) {
    // An owed row needs a file to go into, header first. With nothing owed, a missing file stays
    // missing.
    if (pending)
        create_correspondence(correspondence);
    else if (!fs::exists(correspondence))
        return;
    const std::string text = file_io::read_all(correspondence, "correspondence file");
    const std::size_t whole = correspondance_csv::whole_rows_length(text);
    const std::string_view cut = std::string_view(text).substr(whole);
    if (pending && cut.empty() && text.ends_with(pending->row)) {
        SPDLOG_INFO("Saving {} was cut short after its correspondence row was written: the save was complete",
                    pending->result_name);
        return;
    }
    // The tail may be the start of the owed row, and then only the rest is appended: with row
    // "7;ab" CR LF and tail "7;a", "b" CR LF is added. Any other tail is cut off first, or the
    // next row would run on from it.
    const bool completes = pending && !cut.empty() && pending->row.starts_with(cut);
    if (!cut.empty() && !completes) {
        cut_back(correspondence, static_cast<off_t>(whole));
        SPDLOG_WARN("Removed a row cut short, {} bytes long, from the end of the correspondence file {}", cut.size(),
                    correspondence.string());
    }
    if (!pending)
        return;
    append_row(correspondence, std::string_view(pending->row).substr(completes ? cut.size() : 0));
    if (completes)
        SPDLOG_WARN("Saving {} was cut short while its correspondence row was written: the row has now been completed",
                    pending->result_name);
    else
        SPDLOG_WARN("Saving {} was cut short after its result file was written: its correspondence row has now been "
                    "written",
                    pending->result_name);
}

} // namespace

void create_correspondence(const fs::path& correspondence) {
    // An existing file is left alone, so its rows are kept.
    if (!fs::exists(correspondence))
        atomic_file::write(correspondence, correspondance_csv::row(correspondance_csv::header), owner_only);
}

void append_row(const fs::path& correspondence, std::string_view row) {
    const FileDescriptor file(open_correspondence(correspondence, O_WRONLY | O_APPEND));
    // The size taken here is what a failed append is cut back to.
    struct stat before {};
    if (::fstat(file.get(), &before) != 0)
        throw std::runtime_error("cannot read the size of " + correspondence.string() + ": " + std::strerror(errno));
    // The file links codes to names: an older one that others could read is made private.
    // Failing that is no reason to lose the row.
    if ((before.st_mode & (S_IRWXG | S_IRWXO)) != 0 && ::fchmod(file.get(), S_IRUSR | S_IWUSR) != 0)
        SPDLOG_WARN("cannot make the correspondence file {} readable by its owner only: {}", correspondence.string(),
                    std::strerror(errno));
    const ssize_t written = ::write(file.get(), row.data(), row.size());
    // Kept at once, because the calls that follow may change errno.
    const int write_error = errno;
    // A short write is a failure and is not continued: if 25 bytes of a 40-byte row reach a
    // 500-byte file, it is cut from 525 back to 500 before the throw.
    if (written != static_cast<ssize_t>(row.size()) || ::fsync(file.get()) != 0) {
        const std::string reason = written < 0 ? std::strerror(write_error) : "the disk took only part of the row";
        if (::ftruncate(file.get(), before.st_size) != 0)
            SPDLOG_ERROR("cannot cut the partial row off {}: {}", correspondence.string(), std::strerror(errno));
        throw std::runtime_error("cannot append to the correspondence file " + correspondence.string() + ": " + reason);
    }
}

// The += steps add no separator: "data/c.csv" gives "data/.c.csv.pending".
fs::path pending_path(const fs::path& correspondence) {
    fs::path pending = correspondence.parent_path() / ".";
    pending += correspondence.filename();
    pending += ".pending";
    return pending;
}

void save(const fs::path& result, const fs::path& correspondence, const std::string& row,
          const std::function<void()>& write_result) {
    const fs::path pending = pending_path(correspondence);
    // Checked before anything is written, since a new record would replace the row the earlier
    // save still needs.
    if (fs::exists(pending))
        throw std::runtime_error("an earlier save is still pending in " + pending.string() +
                                 ": Velorin finishes it when it starts again");
    create_correspondence(correspondence);
    // Must come before the result is written: from then on, an interruption leaves the row where
    // recover() can find it.
    atomic_file::write(pending, pending_bytes({result.filename().string(), row}), owner_only);
    try {
        write_result();
    } catch (...) {
        // A throw is taken to mean that no result file was left, so no row is owed.
        end_pending(correspondence);
        throw;
    }
    try {
        append_row(correspondence, row);
    } catch (...) {
        // A result file without its row could not be traced back to its patient. Should it
        // stay, the pending save stays too, and the next start writes the row.
        std::error_code error;
        // remove() returns false without an error when the file is already gone, which also ends
        // the pending save.
        if (!fs::remove(result, error) && error)
            SPDLOG_ERROR("cannot remove the result file {} whose correspondence row failed: {}", result.string(),
                         error.message());
        else
            end_pending(correspondence);
        throw;
    }
    end_pending(correspondence);
}

void recover(const fs::path& results_dir, const fs::path& correspondence) {
    remove_leftovers(results_dir, correspondence);
    const fs::path pending_file = pending_path(correspondence);
    std::optional<Pending> pending;
    if (fs::exists(pending_file)) {
        // An unusable record leaves `pending` empty: the correspondence file is still mended, but
        // no row is added.
        pending = parse_pending(file_io::read_all(pending_file, "pending-save file"));
        if (!pending)
            SPDLOG_ERROR("The pending-save file {} holds no pending save: it is removed, and a result file it "
                         "named may have no correspondence row",
                         pending_file.string());
        else if (!fs::exists(results_dir / pending->result_name)) {
            SPDLOG_WARN("Saving {} was cut short before its result file was written: nothing of that save was kept",
                        pending->result_name);
            // Without a result file the row must not be written, so mending only cuts off a
            // partial row.
            pending.reset();
        }
    }
    mend_correspondence(correspondence, pending);
    // Comes last, so that a throw while mending keeps the record for another attempt. Repeating is
    // harmless: a row already at the end is recognised and not added twice.
    end_pending(correspondence);
}

} // namespace result_saving
