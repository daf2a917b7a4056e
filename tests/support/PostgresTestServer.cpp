/*
 * Makes a PostgreSQL cluster with initdb, runs its server as a child process and gives tests SQL
 * access through libpq. The constructor creates the data once, then tries ports until launch()
 * sees the server ready, and only then creates the default database through query(). stop() and
 * start() act on the process alone, so data and port outlive them. Each query() opens its own
 * connection from connection_string(), so no session has to survive a restart.
 */
#include "tests/support/PostgresTestServer.h"

#include <signal.h>

#include <libpq-fe.h>

#include <algorithm>
#include <stdexcept>

#include "tests/support/SmtpTestServer.h"
#include "tests/support/test_helpers.h"

namespace fs = std::filesystem;

namespace test_support {

namespace {

// The newest PostgreSQL the system has: Debian installs each major version's programs in a
// folder of its own.
fs::path postgres_binaries() {
    // Versions are compared as numbers: as text, "9" would come after "16". A folder without
    // initdb, such as one holding only client programs, does not count.
    std::vector<int> versions;
    for (const fs::directory_entry& entry : fs::directory_iterator("/usr/lib/postgresql"))
        if (fs::exists(entry.path() / "bin" / "initdb"))
            versions.push_back(std::stoi(entry.path().filename().string()));
    if (versions.empty())
        throw std::runtime_error("no PostgreSQL server in /usr/lib/postgresql (the postgresql package)");
    return fs::path("/usr/lib/postgresql") / std::to_string(*std::max_element(versions.begin(), versions.end())) /
           "bin";
}

// CREATE DATABASE takes no query parameters, so the name has to stand in the SQL text itself.
// Inner quotes are doubled, my"db becoming "my""db", and the quotes keep capitals, which
// PostgreSQL would otherwise fold to small letters.
std::string quoted_identifier(const std::string& name) {
    std::string quoted = "\"";
    for (const char c : name)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

std::vector<DatabaseRow> rows_of(PGresult* result) {
    std::vector<DatabaseRow> rows;
    for (int row = 0; row < PQntuples(result); ++row) {
        DatabaseRow values;
        // PQgetvalue() gives an empty string for NULL as well, so only PQgetisnull() can tell the
        // two apart. The values are copied because they belong to the result, which query() frees
        // on return.
        for (int column = 0; column < PQnfields(result); ++column)
            values.push_back(PQgetisnull(result, row, column) != 0
                                 ? std::nullopt
                                 : std::optional<std::string>(PQgetvalue(result, row, column)));
        rows.push_back(std::move(values));
    }
    return rows;
}

} // namespace

PostgresTestServer::PostgresTestServer(const fs::path& folder) : folder_(folder), binaries_(postgres_binaries()) {
    fs::create_directories(folder_ / "socket");
    const fs::path password_file = folder_ / "initdb-password";
    // initdb runs as the servers' account, so the password file has to be written before the
    // folder is handed over. The data folder is left for initdb to create.
    write_private_file(password_file, database_password + "\n");
    hand_over(folder_);
    // Without a sync to disk: a cluster that lives as long as a test program.
    const test_helpers::ProcessResult made = test_helpers::run_process(
        as_server_account({(binaries_ / "initdb").string(), "-D", (folder_ / "data").string(), "-U", database_user,
                           "--pwfile=" + password_file.string(), "--auth=scram-sha-256", "-E", "UTF8",
                           "--locale=C.UTF-8", "--no-sync", "--no-instructions"}));
    // Removed before the exit code is looked at, so the password file goes whether initdb
    // succeeded or failed.
    fs::remove(password_file);
    if (made.exit_code != 0)
        throw std::runtime_error("initdb failed: " + made.out + made.err);
    // Another program may take a free port between its choice and the server's start.
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = closed_port();
        if (launch()) {
            // initdb has made the "postgres" database, which gives a session to work from while
            // default_database does not exist yet. The user that creates a database owns it.
            query("CREATE DATABASE " + quoted_identifier(default_database), "postgres");
            return;
        }
    }
    throw std::runtime_error("the test PostgreSQL server did not start: " + log());
}

PostgresTestServer::~PostgresTestServer() { stop(); }

std::string PostgresTestServer::connection_string(const std::string& database) const {
    return "postgresql://" + database_user + ":" + database_password + "@127.0.0.1:" + std::to_string(port_) + "/" +
           database;
}

std::string PostgresTestServer::create_database(const std::string& name) const {
    query("CREATE DATABASE " + quoted_identifier(name), "postgres");
    return connection_string(name);
}

// The port goes on the command line and not into the data folder, so the constructor can try
// several ports on one cluster. On failure the process is stopped before false is returned, as two
// servers cannot share a data folder.
bool PostgresTestServer::launch() {
    process_ = std::make_unique<ServerProcess>(ServerLaunch{
        .argv = {(binaries_ / "postgres").string(), "-D", (folder_ / "data").string(), "-k",
                 (folder_ / "socket").string(), "-p", std::to_string(port_), "-c", "listen_addresses=127.0.0.1", "-c",
                 "fsync=off"},
        .output = folder_ / "postgres.log",
        // A fast shutdown ends the clients' sessions; an immediate one if the test is gone.
        .stop_signal = SIGINT,
        .orphan_signal = SIGQUIT,
    });
    const std::string address = "host=127.0.0.1 port=" + std::to_string(port_) + " dbname=postgres";
    // An open port would be too early a sign, for a starting server accepts connections and then
    // refuses the session. PQping() reports OK only once sessions are taken, and it needs no valid
    // user or password.
    wait_until([&] { return !process_->running() || PQping(address.c_str()) == PQPING_OK; });
    if (process_->running() && PQping(address.c_str()) == PQPING_OK)
        return true;
    process_->stop();
    return false;
}

void PostgresTestServer::stop() {
    if (process_)
        process_->stop();
}

void PostgresTestServer::start() {
    if (running())
        return;
    if (!launch())
        throw std::runtime_error("the test PostgreSQL server did not start again on port " + std::to_string(port_) +
                                 ": " + log());
}

bool PostgresTestServer::running() const { return process_ && process_->running(); }

// Temporary tables and SET values end with the call, as its connection does. Several statements in
// one text run as a single transaction unless they say otherwise, so CREATE DATABASE, which
// PostgreSQL refuses inside one, has to be sent alone.
std::vector<DatabaseRow> PostgresTestServer::query(const std::string& sql, const std::string& database) const {
    // PQfinish() is due even when the connection failed. The result, declared later, is freed
    // before the connection closes.
    const std::unique_ptr<PGconn, decltype(&PQfinish)> connection(PQconnectdb(connection_string(database).c_str()),
                                                                  &PQfinish);
    if (PQstatus(connection.get()) != CONNECTION_OK)
        throw std::runtime_error("cannot reach the test database: " + std::string(PQerrorMessage(connection.get())));
    const std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(connection.get(), sql.c_str()), &PQclear);
    // A SELECT ends with PGRES_TUPLES_OK, even with no rows, and a command such as CREATE DATABASE
    // with PGRES_COMMAND_OK, for which rows_of() returns an empty list.
    const ExecStatusType status = PQresultStatus(result.get());
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK)
        throw std::runtime_error("the test database refused \"" + sql + "\": " + PQresultErrorMessage(result.get()));
    return rows_of(result.get());
}

// launch() names this file as the process's output, since the server is given no log file of its
// own.
std::string PostgresTestServer::log() const { return test_helpers::read_file(folder_ / "postgres.log"); }

} // namespace test_support
