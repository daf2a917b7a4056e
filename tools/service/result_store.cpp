/*
 * Keeps the service's state in PostgreSQL: the results with their trials, the mailbox messages
 * handled and the reports sent. store() writes a record and its trial rows in one transaction, so
 * neither is there without the other. A message is taken with claim(), which leaves a transaction
 * open to hold the row's lock; finish() writes the outcome inside it, and settle() or release()
 * ends it. The claims connection therefore cannot also serve store(), whose COMMIT would end the
 * claim early.
 */
#include "tools/service/result_store.h"

#include <map>
#include <regex>

#include "tools/service/trial_table.h"
#include "velorin_core/json_input.h"
#include "velorin_core/json_text.h"

using nlohmann::ordered_json;

namespace result_store {

namespace {

// The SQL type of the trial table's columns that are not text; an empty cell is NULL.
const std::map<std::string, std::string>& column_types() {
    static const std::map<std::string, std::string> types = {
        {"test_date", "timestamp"},
        {"age_years", "numeric"},
        {"attempt", "integer"},
        {"position", "integer"},
        {"target", "boolean"},
        {"foreperiod_ms", "integer"},
        {"response_time_ms", "integer"},
        {"correct", "boolean"},
        {"display_width", "integer"},
        {"display_height", "integer"},
        {"display_refresh_hz", "numeric"},
        {"display_vsync", "boolean"},
        {"present_interval_mean_ms", "numeric"},
        {"present_interval_sd_ms", "numeric"},
    };
    return types;
}

// A column missing from the map counts as text. Both the CREATE TABLE and the casts of the INSERT
// take their types here, which keeps the two in agreement.
std::string type_of(const std::string& column) {
    const auto found = column_types().find(column);
    return found == column_types().end() ? "text" : found->second;
}

// The cells of RFC 4180 rows ended by CRLF, as the trial table writes them.
std::vector<std::vector<std::string>> parse_csv(const std::string& text) {
    // One row is open from the start; each CRLF outside quotes closes it and opens the next.
    std::vector<std::vector<std::string>> rows(1);
    std::string cell;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // Inside quotes a doubled quote stands for one, so "a""b" gives a"b, while commas and
            // line ends are plain content.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"')
                cell += text[++i];
            else if (c == '"')
                quoted = false;
            else
                cell += c;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            rows.back().push_back(std::move(cell));
            // A moved-from string has no specified content, so it is emptied before the next cell.
            cell.clear();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            rows.back().push_back(std::move(cell));
            cell.clear();
            rows.emplace_back();
            ++i;
        } else {
            cell += c;
        }
    }
    // The last CRLF has opened a row that nothing fills. Text must end in CRLF, since whatever
    // follows the last one is dropped here.
    rows.pop_back(); // after the last CRLF
    return rows;
}

const std::vector<std::string>& trial_columns() {
    // front() needs at least one row, so the header must end in CRLF as the rows do.
    static const std::vector<std::string> columns = parse_csv(trial_table::header()).front();
    return columns;
}

// "2024-05-03T14:25" as a timestamp; none for a test date in another form.
pg::Value timestamp_of(const std::string& iso) {
    // The whole string must match: a date with seconds or without a time gives NULL.
    static const std::regex form(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2})");
    return std::regex_match(iso, form) ? pg::Value(iso) : pg::Value();
}

// For the columns that may be NULL: a missing key and a value that is not a string both give NULL.
pg::Value text_in(const ordered_json& record, const char* key) {
    const auto found = record.find(key);
    return found != record.end() && found->is_string() ? pg::Value(found->get<std::string>()) : pg::Value();
}

// Inserts every row of `table`, which must therefore come without its header line. Column names
// are put into the SQL because they come from the trial table's own header; the cells, which come
// from the record, go as parameters.
void insert_trials(pg::Connection& database, const std::string& file_name, const std::string& table) {
    const std::vector<std::string>& columns = trial_columns();
    std::string names = "file_name, row_number";
    std::string values = "$1, $2";
    for (std::size_t i = 0; i < columns.size(); ++i) {
        names += ", " + columns[i];
        // $1 and $2 are the file name and row number, so column 0 is $3. Cells are sent as text
        // and cast to the column's type.
        values += ", $" + std::to_string(i + 3) + "::" + type_of(columns[i]);
    }
    const std::string sql = "INSERT INTO velorin_trials (" + names + ") VALUES (" + values + ")";
    int number = 0;
    for (const auto& cells : parse_csv(table)) {
        // Rows are numbered from 1, in the order of the table.
        std::vector<pg::Value> params = {file_name, std::to_string(++number)};
        for (const std::string& cell : cells)
            params.push_back(cell.empty() ? pg::Value() : pg::Value(cell));
        database.exec(sql, params);
    }
}

// Runs `work` in a transaction of its own, rolled back when it throws.
template <typename Work> auto in_transaction(pg::Connection& database, Work work) {
    database.exec("BEGIN");
    try {
        // The result is kept across the COMMIT, so `work` must return a value, not void.
        auto result = work();
        database.exec("COMMIT");
        return result;
    } catch (...) {
        // On an unusable connection a ROLLBACK could throw in its turn and hide the first failure.
        if (database.usable())
            database.exec("ROLLBACK");
        throw;
    }
}

// The names must match the CHECK on velorin_messages.state and the comparisons in claim().
const char* state_name(MessageState state) {
    switch (state) {
    case MessageState::waiting: return "waiting";
    case MessageState::done: return "done";
    case MessageState::rejected: return "rejected";
    }
    return "waiting";
}

// Fills $1 to $3 of the message queries; finish() adds its own values from $4 on.
std::vector<pg::Value> key_params(const MessageKey& key) {
    return {key.mailbox, std::to_string(key.uid_validity), std::to_string(key.uid)};
}

} // namespace

void create_schema(pg::Connection& database) {
    // Tables that exist are left alone without taking any lock: a second process starting
    // beside a busy one must not queue behind its writes.
    const auto present = database.exec("SELECT to_regclass('velorin_results') IS NOT NULL AND to_regclass("
                                       "'velorin_trials') IS NOT NULL AND to_regclass('velorin_messages') IS NOT "
                                       "NULL AND to_regclass('velorin_reports') IS NOT NULL");
    // PostgreSQL writes true as "t". Only the four tables are looked at: a table added below must
    // join the query, or a database that has these four would not get it.
    if (!present.empty() && present[0][0] == "t")
        return;
    std::string trials;
    for (const std::string& column : trial_columns())
        trials += ",\n  " + column + " " + type_of(column);
    in_transaction(database, [&] {
        // One creator at a time: concurrent CREATE TABLE IF NOT EXISTS can collide.
        database.exec("SELECT pg_advisory_xact_lock(hashtext('velorin-service schema'))");
        // This table comes before velorin_trials and velorin_reports, which refer to it.
        database.exec(R"(CREATE TABLE IF NOT EXISTS velorin_results (
  file_name text PRIMARY KEY,
  patient_code text NOT NULL,
  clinician text NOT NULL,
  clinician_email text,
  test_date timestamp,
  velorin_version text,
  protocol_version text,
  mode text,
  record jsonb NOT NULL,
  received_at timestamptz NOT NULL DEFAULT now(),
  message_id text))");
        database.exec("CREATE TABLE IF NOT EXISTS velorin_trials (\n  file_name text NOT NULL REFERENCES "
                      "velorin_results ON DELETE CASCADE,\n  row_number integer NOT NULL" +
                      trials + ",\n  PRIMARY KEY (file_name, row_number))");
        // The primary key is what makes the insert in claim() a no-op for a message already known.
        database.exec(R"(CREATE TABLE IF NOT EXISTS velorin_messages (
  mailbox text NOT NULL,
  uid_validity bigint NOT NULL,
  uid bigint NOT NULL,
  state text NOT NULL DEFAULT 'waiting' CHECK (state IN ('waiting', 'done', 'rejected')),
  message_id text,
  sender text,
  detail text,
  first_seen timestamptz NOT NULL DEFAULT now(),
  finished_at timestamptz,
  PRIMARY KEY (mailbox, uid_validity, uid)))");
        database.exec(R"(CREATE TABLE IF NOT EXISTS velorin_reports (
  request_message_id text NOT NULL,
  file_name text NOT NULL REFERENCES velorin_results ON DELETE CASCADE,
  report_message_id text NOT NULL,
  recipient text NOT NULL,
  sent_at timestamptz NOT NULL DEFAULT now(),
  PRIMARY KEY (request_message_id, file_name)))");
        // Serves the clinician and date filter of records().
        database.exec("CREATE INDEX IF NOT EXISTS velorin_results_clinician ON velorin_results (clinician, test_date)");
        return 0;
    });
}

// Takes a message for this process. With a state returned, even done or rejected, the transaction
// stays open and the caller must end it with settle() or release(); with none, another process
// holds the message and no transaction is left.
std::optional<MessageState> claim(pg::Connection& claims, const MessageKey& key) {
    const auto params = key_params(key);
    // Runs before BEGIN, so it commits by itself: the row exists for the lock below and stays, as
    // waiting, after a rollback.
    claims.exec("INSERT INTO velorin_messages (mailbox, uid_validity, uid) VALUES ($1, $2, $3) ON CONFLICT DO NOTHING",
                params);
    claims.exec("BEGIN");
    try {
        // SKIP LOCKED returns no row instead of waiting when another process holds this one.
        const auto rows = claims.exec("SELECT state FROM velorin_messages WHERE mailbox = $1 AND uid_validity = $2 "
                                      "AND uid = $3 FOR UPDATE SKIP LOCKED",
                                      params);
        if (rows.empty()) {
            claims.exec("ROLLBACK");
            return std::nullopt;
        }
        const std::string state = rows[0][0].value_or("");
        return state == "done"       ? MessageState::done
               : state == "rejected" ? MessageState::rejected
                                     : MessageState::waiting;
    } catch (...) {
        if (claims.usable())
            claims.exec("ROLLBACK");
        throw;
    }
}

// Must run between claim() and settle(), on the same connection: the new state shows to others
// only at the COMMIT. Empty texts are stored as NULL.
void finish(pg::Connection& claims, const MessageKey& key, MessageState state, const std::string& message_id,
            const std::string& sender, const std::string& detail) {
    auto params = key_params(key);
    params.insert(params.end(), {state_name(state), message_id, sender, detail});
    claims.exec("UPDATE velorin_messages SET state = $4, message_id = NULLIF($5, ''), sender = NULLIF($6, ''), "
                "detail = NULLIF($7, ''), finished_at = now() WHERE mailbox = $1 AND uid_validity = $2 AND uid = $3",
                params);
}

// Makes what finish() wrote permanent and frees the row's lock.
void settle(pg::Connection& claims) { claims.exec("COMMIT"); }

// Undoes any finish() since the claim and frees the row, which keeps its earlier state and can be
// claimed again.
void release(pg::Connection& claims) {
    if (claims.usable())
        claims.exec("ROLLBACK");
}

Stored store(pg::Connection& database, const std::string& file_name, const scoring::Scored& scored,
             const std::string& message_id, const report::Texts& texts, const record_values::Vocabulary& vocabulary) {
    const ordered_json& record = scored.record;
    // Made first: a record the trial table cannot be made from is refused before anything is stored.
    const std::string table = trial_table::rows(scored, texts, vocabulary);
    const std::string json = json_text::dump_utf8(record);
    return in_transaction(database, [&] {
        // For a file name already present the insert does nothing and RETURNING gives no row,
        // which tells a new result from a repeat.
        const auto inserted = database.exec(
            "INSERT INTO velorin_results (file_name, patient_code, clinician, clinician_email, test_date, "
            "velorin_version, protocol_version, mode, record, message_id) VALUES ($1, $2, $3, $4, $5::timestamp, $6, "
            "$7, $8, $9::jsonb, NULLIF($10, '')) ON CONFLICT (file_name) DO NOTHING RETURNING file_name",
            {file_name, scoring::text_of(record, "code_patient", "patient code"),
             scoring::text_of(record, "clinicien", "clinician code"), text_in(record, "clinicien_email"),
             timestamp_of(record_values::test_date(scoring::text_of(record, "testdate", "test date"), 'T')),
             text_in(record, "velorin_version"), text_in(record, "version"), text_in(record, "mode"), json,
             message_id});
        if (inserted.empty()) {
            // Compared as jsonb, so key order and spacing do not count: {"a":1,"b":2} equals
            // {"b":2,"a":1}. The stored row is left as it is in either case, and its trials are
            // not inserted again.
            const auto same =
                database.exec("SELECT record = $2::jsonb FROM velorin_results WHERE file_name = $1", {file_name, json});
            return !same.empty() && same[0][0] == "t" ? Stored::already_stored : Stored::differs;
        }
        // After the result's row, which the trials' foreign key needs. When a trial is refused,
        // the exception rolls that row back too.
        insert_trials(database, file_name, table);
        return Stored::stored;
    });
}

bool report_sent(pg::Connection& database, const std::string& request_id, const std::string& file_name) {
    return !database
                .exec("SELECT 1 FROM velorin_reports WHERE request_message_id = $1 AND file_name = $2",
                      {request_id, file_name})
                .empty();
}

void record_report(pg::Connection& database, const std::string& request_id, const std::string& file_name,
                   const std::string& report_id, const std::string& recipient) {
    // The result must already be stored, as the foreign key demands. A repeat for the same request
    // and file keeps the first entry, with its recipient and time.
    database.exec("INSERT INTO velorin_reports (request_message_id, file_name, report_message_id, recipient) VALUES "
                  "($1, $2, $3, $4) ON CONFLICT DO NOTHING",
                  {request_id, file_name, report_id, recipient});
}

std::vector<ordered_json> records(pg::Connection& database, const Selection& selection) {
    // A filter that is NULL lets everything through. The last day counts in full: up to 2024-05-03
    // takes 2024-05-03T14:25 and stops before midnight of the 4th. Results without a test date
    // drop out once either date is given, and otherwise come last.
    const auto rows = database.exec(
        "SELECT file_name, record::text FROM velorin_results WHERE ($1::text IS NULL OR clinician = $1) AND "
        "($2::date IS NULL OR test_date >= $2::date) AND ($3::date IS NULL OR test_date < $3::date + 1) "
        "ORDER BY test_date, file_name",
        {selection.clinician, selection.from, selection.to});
    // The text comes from jsonb, so the keys stand in the database's order, not the result file's.
    std::vector<ordered_json> found;
    for (const pg::Row& row : rows)
        found.push_back(json_input::parse(row[1].value_or(""), "stored record", row[0].value_or("")));
    return found;
}

} // namespace result_store
