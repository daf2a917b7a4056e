#pragma once
// The service's database: every result received (its record whole, as jsonb), one row per
// trial with the trial table's columns, the messages of the results mailbox with what
// became of each, and the reports mailed. Several serve processes share it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/service/pg_connection.h"
#include "tools/service/record_values.h"
#include "tools/service/report_texts.h"
#include "tools/service/scoring.h"

namespace result_store {

// Creates the tables and indexes that are missing; several processes may do it at once.
void create_schema(pg::Connection& database);

// A mailbox message, by the folder it waits in and its UID there.
struct MessageKey {
    std::string mailbox;
    std::uint64_t uid_validity;
    std::uint64_t uid;
};

enum class MessageState { waiting, done, rejected };

// Takes the message for this process: opens a transaction on `claims` that holds the
// message's row locked until finish() or the connection ends (a process killed lets it go
// with its connection). None when another process holds it; otherwise its state.
std::optional<MessageState> claim(pg::Connection& claims, const MessageKey& key);

// Records what became of the claimed message, within the claim's transaction; settle()
// commits it. The message is moved between the two, while no other process can take it: two
// moves of one message at once could leave two copies of it.
void finish(pg::Connection& claims, const MessageKey& key, MessageState state, const std::string& message_id,
            const std::string& sender, const std::string& detail);
void settle(pg::Connection& claims);

// Gives the claim back untouched.
void release(pg::Connection& claims);

enum class Stored { stored, already_stored, differs };

// Stores a result and its trial rows in one transaction, unless a result of that file name
// is stored already: `already_stored` when it holds the same record, `differs` otherwise
// (nothing is stored then).
Stored store(pg::Connection& database, const std::string& file_name, const scoring::Scored& scored,
             const std::string& message_id, const report::Texts& texts, const record_values::Vocabulary& vocabulary);

// Whether the report of `file_name` asked for by the message `request_id` has been mailed.
bool report_sent(pg::Connection& database, const std::string& request_id, const std::string& file_name);
void record_report(pg::Connection& database, const std::string& request_id, const std::string& file_name,
                   const std::string& report_id, const std::string& recipient);

struct Selection {
    std::optional<std::string> clinician;
    std::optional<std::string> from; // YYYY-MM-DD, the first day of test dates kept
    std::optional<std::string> to;   // YYYY-MM-DD, the last day kept
};

// The stored records, by test date and file name.
std::vector<nlohmann::ordered_json> records(pg::Connection& database, const Selection& selection);

} // namespace result_store
