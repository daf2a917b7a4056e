#pragma once
// What the fuzz targets share: a folder of their own for the files they write, and the
// one way a target reports a broken promise (a crash the fuzzer keeps as a finding).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace fuzz_support {

// A fresh folder, in memory where the system offers one, removed when the fuzzer ends.
// Also silences the log, whose entries would only slow the fuzzer down.
const std::filesystem::path& folder();

// Replaces `path` with exactly `bytes`.
void write_file(const std::filesystem::path& path, std::string_view bytes);

std::string_view as_text(const std::uint8_t* data, std::size_t size);

// Prints `what` and aborts, so the fuzzer stops and keeps the input.
[[noreturn]] void broken(const std::string& what);

} // namespace fuzz_support
