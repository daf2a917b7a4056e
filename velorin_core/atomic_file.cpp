/*
 * Replaces files through a temporary one and recognises the temporaries that an interrupted write
 * leaves. write() fills, flushes and closes the temporary before renaming it, and a guard object
 * deletes it if a step before the rename fails. The naming pattern links the two halves:
 * target_of_temporary() undoes what write() builds, so a change to one needs the same change in
 * the other.
 */
#include "velorin_core/atomic_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace atomic_file {

namespace {

using File = std::unique_ptr<std::FILE, decltype(&std::fclose)>;

// mkstemp() replaces these six characters with letters and digits.
constexpr std::string_view random_part = "XXXXXX";

[[noreturn]] void fail(const fs::path& path, const std::string& step, int error) {
    throw std::runtime_error("Cannot write " + path.string() + ": " + step + " failed (" + std::strerror(error) + ")");
}

// The temporary file is removed unless it has been renamed into place.
class TemporaryName {
public:
    // Copying is ruled out because two owners would both try to remove the same file.
    explicit TemporaryName(std::string name) : name_(std::move(name)) {}
    TemporaryName(const TemporaryName&) = delete;
    TemporaryName& operator=(const TemporaryName&) = delete;
    ~TemporaryName() {
        if (!renamed_)
            ::unlink(name_.c_str());
    }
    const std::string& name() const { return name_; }
    void mark_renamed() { renamed_ = true; }

private:
    std::string name_;
    bool renamed_ = false;
};

// A rename changes the folder's entries, which flushing the file itself does not cover.
void sync_folder(const fs::path& path, const fs::path& folder) {
    File handle(std::fopen(folder.c_str(), "r"), &std::fclose);
    if (!handle)
        fail(path, "opening its folder", errno);
    if (::fsync(::fileno(handle.get())) != 0)
        fail(path, "flushing its folder", errno);
}

} // namespace

void write(const fs::path& path, std::string_view bytes, fs::perms mode) {
    // A bare file name has an empty parent, which stands for the current folder.
    const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    std::string hidden = ".";
    hidden += path.filename().string();
    hidden += ".";
    hidden += random_part;
    std::string pattern = (folder / hidden).string();
    // mkstemp writes the chosen name into the buffer, so the string must be modifiable. The file
    // shares the target's folder because a rename cannot cross file systems.
    const int descriptor = ::mkstemp(pattern.data());
    if (descriptor < 0)
        fail(path, "creating a temporary file", errno);
    // Declared before `file`, so on an error the stream is closed first and the name removed
    // after.
    TemporaryName temporary(pattern);
    File file(::fdopen(descriptor, "wb"), &std::fclose);
    if (!file) {
        // Saved at once, since close() may change errno. A failed fdopen leaves the descriptor
        // open.
        const int error = errno;
        ::close(descriptor);
        fail(path, "opening the temporary file", error);
    }
    // mkstemp creates the file for its owner alone. fchmod sets the mode exactly, unaffected by
    // the umask.
    if (::fchmod(descriptor, static_cast<mode_t>(mode)) != 0)
        fail(path, "setting permissions", errno);
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size())
        fail(path, "writing", errno);
    // The stream's buffer must reach the system before fsync can put it on disk.
    if (std::fflush(file.get()) != 0)
        fail(path, "writing", errno);
    if (::fsync(descriptor) != 0)
        fail(path, "flushing to disk", errno);
    // release() gives up ownership so that the stream is not closed a second time.
    if (std::fclose(file.release()) != 0)
        fail(path, "closing", errno);
    if (std::rename(temporary.name().c_str(), path.c_str()) != 0)
        fail(path, "renaming the temporary file into place", errno);
    temporary.mark_renamed();
    sync_folder(path, folder);
}

std::optional<std::string> target_of_temporary(std::string_view name) {
    const std::size_t fixed = 2 + random_part.size(); // the leading and the inner dot
    // `fixed` is 8, so the target has at least one character. In ".result.bin.a1B2c3", 18
    // characters long, the inner dot is at index 11 and the 10 characters "result.bin" are
    // returned.
    if (name.size() <= fixed || name.front() != '.' || name[name.size() - random_part.size() - 1] != '.')
        return std::nullopt;
    const std::string_view random = name.substr(name.size() - random_part.size());
    const auto letter_or_digit = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    };
    if (!std::all_of(random.begin(), random.end(), letter_or_digit))
        return std::nullopt;
    return std::string(name.substr(1, name.size() - fixed));
}

// A temporary still being written looks the same as an abandoned one, so no write to an accepted
// target may be under way.
std::vector<fs::path> remove_leftovers(const fs::path& folder,
                                       const std::function<bool(const std::string& target)>& wanted) {
    std::vector<fs::path> removed;
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        const std::optional<std::string> target = target_of_temporary(entry->path().filename().string());
        std::error_code type_error;
        if (!target || !wanted(*target) || !entry->is_regular_file(type_error))
            continue;
        if (::unlink(entry->path().c_str()) != 0)
            throw std::runtime_error("Cannot remove the temporary file " + entry->path().string() +
                                     " left by an interrupted write: " + std::strerror(errno));
        removed.push_back(entry->path());
    }
    // A failed listing also ends the loop, so the error is told apart from a normal end here.
    if (error)
        throw std::runtime_error("Cannot look for temporary files in " + folder.string() + ": " + error.message());
    return removed;
}

} // namespace atomic_file
