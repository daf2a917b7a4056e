/*
 * Lays out log entries and appends them to a file that rolls over by size or on request. spdlog's
 * base class already holds the mutex when it calls sink_it_() and flush_(), so these must use the
 * unlocked rollover, while the public roll_over() takes the mutex itself. `size_` follows the
 * file's length: open() measures it and each completed write adds to it, so deciding on a rollover
 * needs no file system query.
 */
#include "velorin_store/log_sink.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

namespace fs = std::filesystem;

namespace log_sink {

namespace {

std::string_view level_name(spdlog::level::level_enum level) {
    // Without a default case, the compiler can warn when an spdlog level is not handled here.
    switch (level) {
    case spdlog::level::trace:
    case spdlog::level::debug: return "DEBUG";
    case spdlog::level::info: return "INFO";
    case spdlog::level::warn: return "WARNING";
    case spdlog::level::err: return "ERROR";
    case spdlog::level::critical: return "CRITICAL";
    case spdlog::level::off:
    case spdlog::level::n_levels: break;
    }
    return "NOTSET";
}

[[noreturn]] void fail(const std::string& what, const fs::path& path, int error) {
    throw fs::filesystem_error("Cannot " + what + " the log file", path,
                               std::error_code(error, std::generic_category()));
}

} // namespace

void EntryFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
    using namespace std::chrono;
    const std::time_t seconds = system_clock::to_time_t(msg.time);
    std::tm local{};
    localtime_r(&seconds, &local);
    const auto millis = duration_cast<milliseconds>(msg.time.time_since_epoch()).count() % 1000;

    const std::string_view payload(msg.payload.data(), msg.payload.size());
    // The origin is inserted before the first line break: "failed\ncause" gives "failed {file:12}"
    // and then "cause" on its own line. Without a break, the whole payload is the first line.
    const std::size_t line_end = payload.find('\n');
    const std::string_view first_line = payload.substr(0, line_end);
    // spdlog leaves the file name null for entries logged without its source-location macros.
    const std::string_view origin_file = msg.source.filename ? msg.source.filename : "unknown";

    fmt::format_to(std::back_inserter(dest), "{}: {:04}-{:02}-{:02} {:02}:{:02}:{:02},{:03} {} {{{}:{}}}",
                   level_name(msg.level), local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                   local.tm_min, local.tm_sec, millis, first_line, origin_file, msg.source.line);
    if (line_end != std::string_view::npos)
        dest.append(payload.substr(line_end));
    dest.push_back('\n');
}

std::unique_ptr<spdlog::formatter> EntryFormatter::clone() const { return std::make_unique<EntryFormatter>(); }

RollingFileSink::RollingFileSink(fs::path path, std::size_t max_bytes, int backups)
    : path_(std::move(path)), max_bytes_(max_bytes), backups_(backups) {
    set_formatter(std::make_unique<EntryFormatter>());
    open();
}

void RollingFileSink::open() {
    // Append mode keeps what the file already holds, so the size must start from its present
    // length rather than from zero.
    file_.reset(std::fopen(path_.c_str(), "ab"));
    if (!file_)
        fail("open", path_, errno);
    std::error_code ec;
    size_ = static_cast<std::size_t>(fs::file_size(path_, ec));
    if (ec)
        fail("measure", path_, ec.value());
}

void RollingFileSink::roll_over() {
    std::lock_guard<std::mutex> lock(mutex_);
    roll_over_unlocked();
}

void RollingFileSink::roll_over_unlocked() {
    // The file is closed before it is renamed. If a later step throws, the handle stays null, and
    // the next entry reopens the file.
    file_.reset();
    const auto backup = [this](int index) { return fs::path(path_.string() + "." + std::to_string(index)); };
    std::error_code ec;
    fs::remove(backup(backups_), ec);
    if (ec)
        fail("remove a backup of", backup(backups_), ec.value());
    // Backups move from the oldest down, so none overwrites another: with three, ".3" is removed,
    // ".2" becomes ".3", ".1" becomes ".2", and the live file then becomes ".1".
    for (int index = backups_ - 1; index >= 1; --index) {
        if (fs::exists(backup(index))) {
            fs::rename(backup(index), backup(index + 1), ec);
            if (ec)
                fail("shift a backup of", backup(index), ec.value());
        }
    }
    if (fs::exists(path_)) {
        fs::rename(path_, backup(1), ec);
        if (ec)
            fail("back up", path_, ec.value());
    }
    open();
}

// The entry is formatted first because its exact length decides the rollover. With a limit of
// 1000000 and 999900 bytes written, an entry of 100 bytes rolls the file over first, while one of
// 99 still fits.
void RollingFileSink::sink_it_(const spdlog::details::log_msg& msg) {
    spdlog::memory_buf_t entry;
    formatter_->format(msg, entry);
    // An empty file is never rolled over: a single entry beyond the limit would only push
    // a useful backup out for nothing.
    if (size_ > 0 && size_ + entry.size() >= max_bytes_)
        roll_over_unlocked();
    if (!file_) // an earlier rollover failed half-way
        open();
    // Flushing after each entry hands it to the system at once, so a crash of the program does not
    // lose it in the C library's buffer.
    if (std::fwrite(entry.data(), 1, entry.size(), file_.get()) != entry.size() || std::fflush(file_.get()) != 0)
        fail("write", path_, errno);
    size_ += entry.size();
}

void RollingFileSink::flush_() {
    // The handle is null after a rollover that failed half-way; there is then nothing to flush.
    if (file_ && std::fflush(file_.get()) != 0)
        fail("flush", path_, errno);
}

} // namespace log_sink
