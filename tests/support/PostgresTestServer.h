#pragma once
// A PostgreSQL cluster of the test's own: made with the system's initdb in a folder of the
// test, run by the servers' account (never root) on 127.0.0.1 on a free port, with password
// logins only. It can be stopped and started again on the same port with its data, as a
// database that goes away and comes back.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ServerProcess.h"

namespace test_support {

inline const std::string database_user = "velorin";
inline const std::string database_password = "Base-Essai-Secrete-31";
inline const std::string default_database = "velorin";

// One row of a query's answer, in PostgreSQL's text form; nothing for NULL.
using DatabaseRow = std::vector<std::optional<std::string>>;

class PostgresTestServer {
public:
    // Makes the cluster in `folder` (which must not hold one) with the database
    // default_database owned by database_user, and starts it.
    explicit PostgresTestServer(const std::filesystem::path& folder);
    PostgresTestServer(const PostgresTestServer&) = delete;
    PostgresTestServer& operator=(const PostgresTestServer&) = delete;
    ~PostgresTestServer();

    int port() const { return port_; }
    // A URI libpq accepts, with the user and the password:
    // postgresql://velorin:…@127.0.0.1:PORT/DATABASE
    std::string connection_string(const std::string& database = default_database) const;
    // A new, empty database owned by database_user; its connection string.
    std::string create_database(const std::string& name) const;

    // A fast shutdown: the clients are disconnected and the server is gone when this returns.
    void stop();
    // Starts the stopped server again on the same port, and returns once it takes logins.
    void start();
    bool running() const;
    // The server's main process, which leads its process group; -1 when it never started.
    pid_t pid() const { return process_ ? process_->pid() : -1; }

    // Runs `sql` (one or more statements) as database_user; the rows of the last one.
    // Throws with the server's message when it fails.
    std::vector<DatabaseRow> query(const std::string& sql, const std::string& database = default_database) const;
    std::string log() const;

private:
    bool launch();

    std::filesystem::path folder_;
    std::filesystem::path binaries_;
    int port_ = 0;
    std::unique_ptr<ServerProcess> process_;
};

} // namespace test_support
