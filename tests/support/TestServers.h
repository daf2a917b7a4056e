#pragma once
// The servers a test program of the analysis service talks to, started once for the whole
// program, the first time a test asks for them: one test authority, its SMTP server, its IMAP
// server and a PostgreSQL cluster. They are stopped when the program ends, and by the kernel
// if it dies. A test that needs a clean state takes a mailbox (ImapTestServer::add_user) or a
// database (PostgresTestServer::create_database) of its own.

#include "tests/support/ImapTestServer.h"
#include "tests/support/PostgresTestServer.h"
#include "tests/support/SmtpTestServer.h"
#include "tests/support/test_helpers.h"

namespace test_support {

struct TestServers {
    TestServers();

    test_helpers::TempDir folder;
    TestAuthority authority;
    CertificateFiles smtp_certificate; // for 127.0.0.1
    SmtpTestServer smtp;
    ImapTestServer imap;
    PostgresTestServer database;

    static TestServers& shared();
};

} // namespace test_support
