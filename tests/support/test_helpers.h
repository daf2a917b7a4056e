#pragma once
// Small helpers for tests that work with real files and real programs.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace test_helpers {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }

private:
    std::filesystem::path path_;
};

struct ProcessResult {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs a program (no shell) to its end, within `timeout`; its standard output and error are
// collected apart, and its standard input is `input` when given (the test's own otherwise).
ProcessResult run_process(const std::vector<std::string>& argv, const std::optional<std::string>& input = std::nullopt,
                          std::chrono::steady_clock::duration timeout = std::chrono::minutes(5));

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

// The public half of an RSA key pair made with openssl once per test program, for tests that
// save results but never open them: the installation's own key is a placeholder with which
// nothing is saved.
const std::filesystem::path& service_public_key();

// The interpreter that sees Debian's python3 packages (pycryptodome).
inline const std::string system_python = "/usr/bin/python3";

} // namespace test_helpers
