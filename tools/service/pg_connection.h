#pragma once
// One connection to PostgreSQL through libpq, with parameterised statements only: every
// value travels apart from the statement's text.

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <libpq-fe.h>

#include "owners/owner.h"

template <> struct owner::Release<PGconn> : owner::ReleaseWith<PQfinish> {};
template <> struct owner::Release<PGresult> : owner::ReleaseWith<PQclear> {};

namespace pg {

// The database refused a statement or could not be reached.
struct DatabaseError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

using Value = std::optional<std::string>; // none: SQL NULL
using Row = std::vector<Value>;

class Connection {
public:
    // Connects with a libpq connection string or URI. Throws DatabaseError, with libpq's
    // reason, when the server cannot be reached or refuses the login.
    explicit Connection(const std::string& conninfo);

    // Runs one statement, $1, $2, ... standing for `params`; returns its rows as text.
    std::vector<Row> exec(const std::string& sql, const std::vector<Value>& params = {});

    // Whether the connection still stands (libpq's own knowledge, no round trip).
    bool usable() const;

private:
    owner::Owned<PGconn> connection_;
};

// Throws DatabaseError when `conninfo` holds a password: one that stood on a command
// line would be seen by every user of the machine; libpq finds it in ~/.pgpass or
// PGPASSWORD instead.
void refuse_password_in(const std::string& conninfo);

} // namespace pg
