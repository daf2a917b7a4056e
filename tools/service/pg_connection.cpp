/*
 * Opens a PostgreSQL connection and runs statements on it, turning libpq's status codes into
 * DatabaseError. A Connection that was constructed has logged in; exec() then sends the parameters
 * beside the SQL and copies the result into rows of optional strings before libpq's result is
 * released. refuse_password_in() needs no connection: it parses the connection string locally, so
 * it can run before one is opened.
 */
#include "tools/service/pg_connection.h"

#include <array>

namespace pg {

namespace {

// libpq ends its messages with a newline, which is trimmed so that the text fits into an
// exception's message.
std::string reason(const PGconn* connection) {
    std::string text = PQerrorMessage(connection);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// The server's notices ("relation already exists, skipping") are no news for the service.
void ignore_notice(void*, const char*) {}

} // namespace

Connection::Connection(const std::string& conninfo) {
    // Defaults that the connection string may override: a server that cannot be reached, or
    // a network that stops carrying packets, ends a wait instead of hanging the service.
    const std::array<const char*, 8> keywords = {"connect_timeout",
                                                 "keepalives_idle",
                                                 "keepalives_interval",
                                                 "keepalives_count",
                                                 "tcp_user_timeout",
                                                 "application_name",
                                                 "dbname",
                                                 nullptr};
    const std::array<const char*, 8> values = {"10",   "10", "5", "3", "30000", "velorin-service", conninfo.c_str(),
                                               nullptr};
    // The final 1 lets libpq expand "dbname" as a whole connection string. A later setting
    // replaces an earlier one, so "dbname" stands last: "host=db connect_timeout=3" yields 3, not
    // the default 10.
    connection_.reset(PQconnectdbParams(keywords.data(), values.data(), 1));
    // libpq returns null only when it cannot allocate the object; other failures give an object
    // with a bad status, whose message is read below.
    if (!connection_)
        throw DatabaseError("Out of memory while connecting to the database");
    if (PQstatus(connection_.get()) != CONNECTION_OK)
        throw DatabaseError("Cannot connect to the database: " + reason(connection_.get()));
    PQsetNoticeProcessor(connection_.get(), ignore_notice, nullptr);
}

std::vector<Row> Connection::exec(const std::string& sql, const std::vector<Value>& params) {
    // Borrowed pointers into `params`, which outlives the call. A null pointer sends SQL NULL,
    // while an empty string stays an empty string.
    std::vector<const char*> pointers;
    pointers.reserve(params.size());
    for (const Value& value : params)
        pointers.push_back(value ? value->c_str() : nullptr);
    // Parameters and results travel as text and the server infers the types. The text format ends
    // at the first zero byte, so binary data needs an encoding.
    const owner::Owned<PGresult> result =
        owner::adopt(PQexecParams(connection_.get(), sql.c_str(), static_cast<int>(pointers.size()), nullptr,
                                  pointers.data(), nullptr, nullptr, 0));
    // Without a result there is no message in it either, so the error text then comes from the
    // connection.
    const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        throw DatabaseError("The database refused a statement: " +
                            (result ? std::string(PQresultErrorMessage(result.get())) : reason(connection_.get())));
    std::vector<Row> rows(static_cast<std::size_t>(PQntuples(result.get())));
    const int columns = PQnfields(result.get());
    // PQgetvalue() gives an empty string for NULL as well, so PQgetisnull() has to tell the two
    // apart. A statement that returns no rows leaves the vector empty.
    for (int r = 0; r < static_cast<int>(rows.size()); ++r)
        for (int c = 0; c < columns; ++c)
            rows[static_cast<std::size_t>(r)].push_back(
                PQgetisnull(result.get(), r, c) ? Value() : Value(PQgetvalue(result.get(), r, c)));
    return rows;
}

bool Connection::usable() const { return PQstatus(connection_.get()) == CONNECTION_OK; }

void refuse_password_in(const std::string& conninfo) {
    char* error = nullptr;
    // Parsing lists what the string itself sets, not what the environment supplies, so a
    // PGPASSWORD in use does not trigger the refusal.
    const owner::Owned<PQconninfoOption, owner::ReleaseWith<PQconninfoFree>> options(
        PQconninfoParse(conninfo.c_str(), &error));
    if (!options) {
        // Copied before libpq's buffer is freed. A failed parse that leaves no message means that
        // memory ran out.
        const std::string text = error ? error : "out of memory";
        PQfreemem(error);
        throw DatabaseError("The database's connection string cannot be read: " + text);
    }
    // The array ends with a null keyword and also lists options the string does not set, with a
    // null value. An empty password passes as well.
    for (const PQconninfoOption* option = options.get(); option->keyword; ++option)
        if (std::string_view(option->keyword) == "password" && option->val && *option->val)
            throw DatabaseError("The database's connection string holds a password: leave it out and put it in "
                                "~/.pgpass (or PGPASSWORD) instead");
}

} // namespace pg
