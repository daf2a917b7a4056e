#pragma once
// A protocol folder made for one test: a settings file and pictures named like the real
// ones (empty drawings: the scripted engine never opens them), loaded in start-up order.

#include "tests/support/test_helpers.h"

#include <filesystem>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

// Settings that make every foreperiod 0.7506 s, so learning trials run 751 ms and test
// trials 750 ms.
nlohmann::ordered_json fixed_settings();
// Settings whose short foreperiods (1 to 2 s) and long ones (5 to 6 s) cannot be confused.
nlohmann::ordered_json split_settings();

class ProtocolFolder {
public:
    explicit ProtocolFolder(const nlohmann::ordered_json& settings = fixed_settings(), int test_names_per_type = 12,
                            int demo_names_per_type = 3);
    const std::filesystem::path& path() const { return dir.path(); }

private:
    test_helpers::TempDir dir;
};

// Writes `settings` to a file in `folder` and makes it the protocol settings.
void use_settings(const std::filesystem::path& folder, const nlohmann::ordered_json& settings);

// The text of the std::runtime_error that `use` raises, or "no failure".
std::string failure_of(const std::function<void()>& use);
