#pragma once
// The main log's outputs: the entry layout shared by the file and standard error, and the
// file sink with our rollover rules (spdlog's rotating sink rolls over only after an entry
// has passed the limit, and never at start).

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>

#include <spdlog/formatter.h>
#include <spdlog/sinks/base_sink.h>

namespace log_sink {

// "LEVEL: YYYY-MM-DD hh:mm:ss,mmm message {source file:line}" in local time, level names
// DEBUG INFO WARNING ERROR CRITICAL. A message of several lines keeps the origin on its
// first line; the further lines (a failure's description and call chain) follow it.
class EntryFormatter final : public spdlog::formatter {
public:
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
    std::unique_ptr<spdlog::formatter> clone() const override;
};

// Appends to `path`. Before an entry that would bring the file to `max_bytes` or more, and
// whenever roll_over() is called, the file is closed, the backups shift (".1" newest up
// to ".<backups>" oldest, the oldest dropped), the file becomes ".1" and a new empty file
// is opened. Failures to open, rename or remove throw std::filesystem::filesystem_error.
class RollingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    RollingFileSink(std::filesystem::path path, std::size_t max_bytes, int backups);
    void roll_over();

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;

private:
    void open();
    void roll_over_unlocked();

    std::filesystem::path path_;
    std::size_t max_bytes_;
    int backups_;
    std::unique_ptr<std::FILE, decltype(&std::fclose)> file_{nullptr, &std::fclose};
    std::size_t size_ = 0;
};

} // namespace log_sink
