#pragma once
// The mail side of the serve tests: a report request as the clinic's program composes it,
// and the reports that reached the test's SMTP server, read back.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace serve_test {

// The report request the clinic's program sends for `result_file` of `record`, with its own
// Message-ID and From unless others are given.
std::string report_request(const std::filesystem::path& result_file, const nlohmann::ordered_json& record,
                           const std::optional<std::string>& message_id = std::nullopt,
                           const std::optional<std::string>& from = std::nullopt);

struct ReceivedReport {
    std::string envelope_to;
    std::string to;
    std::string message_id;
    std::string in_reply_to;
    std::string subject;
    std::string body;
    std::string pdf_name;
    std::string pdf;
};

// The messages of the SMTP server's events, in the order they came.
std::vector<ReceivedReport> reports(const std::vector<nlohmann::json>& message_events);

} // namespace serve_test
