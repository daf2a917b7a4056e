// The servers the service's tests talk to work as real ones do: IMAP over TLS checked against
// the test authority, SQL through libpq, SMTP; each goes down and comes back on its port, runs
// without root's rights, and leaves no process behind, even when the test process dies.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "tests/support/TestServers.h"

namespace fs = std::filesystem;
using namespace test_support;

namespace {

// The body holds a line with nothing but a dot, which ends the mail in SMTP unless the client
// doubles it, and a fetched copy must still match byte for byte. Line ends are CRLF because both
// protocols carry them so.
const std::string message = "From: Dr Dupont <cabinet.dupont@velorin-test.example>\r\n"
                            "To: resultats@velorin-test.example\r\n"
                            "Subject: Demande de compte rendu\r\n"
                            "Message-ID: <demande-1@velorin-test.example>\r\n"
                            "\r\n"
                            "Bonjour,\r\n.\r\nune ligne qui commence par un point.\r\n";

// `text` keeps whatever arrived before a failure, so a case looks at `code` first.
struct CurlAnswer {
    CURLcode code;
    std::string text;
};

// libcurl may hand over one answer in several pieces, hence the append. Returning anything but the
// number of bytes offered would make it abort the transfer with a write error.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* text) {
    static_cast<std::string*>(text)->append(data, size * count);
    return size * count;
}

// One IMAP exchange, as the service makes them: implicit TLS, the server's certificate
// checked against `ca_file`, a login.
CurlAnswer imap(const std::string& url, const std::string& command = {}, const std::string& user = imap_user,
                const std::string& password = imap_password,
                const fs::path& ca_file = TestServers::shared().imap.ca_file()) {
    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    // Its `text` is written through a raw pointer during the transfer, so it has to outlive
    // `curl_easy_perform`, which it does as the value returned.
    CurlAnswer answer{};
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_USERNAME, user.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_PASSWORD, password.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_CAINFO, ca_file.c_str());
    // A server that accepts but never answers fails the case after at most 30 seconds instead of
    // blocking the whole run.
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 30L);
    // Without a command curl picks one from the URL: a bare server address lists the folders, and
    // a path such as `INBOX/;UID=3` fetches that message.
    if (!command.empty())
        curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, command.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &answer.text);
    answer.code = curl_easy_perform(curl.get());
    return answer;
}

// Sends `message` through the SMTP server; curl's result.
CURLcode send_mail(const SmtpTestServer& server, const fs::path& ca_file) {
    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    // curl keeps only the pointer to this list, unlike the strings it copies, so the list must
    // live until the transfer is over and is freed by hand below.
    curl_slist* recipients = curl_slist_append(nullptr, "<cabinet.dupont@velorin-test.example>");
    std::istringstream body(message);
    // The plus sign turns the lambda into a plain function pointer. `curl_easy_setopt` takes
    // variadic arguments and could not call a closure object.
    const auto read = +[](char* buffer, std::size_t size, std::size_t count, void* source) -> std::size_t {
        auto& in = *static_cast<std::istringstream*>(source);
        in.read(buffer, static_cast<std::streamsize>(size * count));
        // The last read is usually short and marks the stream as failed, yet `gcount` still gives
        // the bytes obtained. The call after it gives 0, which tells curl that the mail is
        // complete.
        return static_cast<std::size_t>(in.gcount());
    };
    const std::string url = "smtps://127.0.0.1:" + std::to_string(server.port());
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_USERNAME, server_login.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_PASSWORD, server_password.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_CAINFO, ca_file.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_MAIL_FROM, "<resultats@velorin-test.example>");
    curl_easy_setopt(curl.get(), CURLOPT_MAIL_RCPT, recipients);
    // With recipients set, this makes curl send a mail whose text comes from the read callback.
    curl_easy_setopt(curl.get(), CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_READFUNCTION, read);
    curl_easy_setopt(curl.get(), CURLOPT_READDATA, &body);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 30L);
    const CURLcode code = curl_easy_perform(curl.get());
    curl_slist_free_all(recipients);
    return code;
}

// A name no other run of a case in this program took: the servers outlive each case.
std::string unique(const std::string& name) {
    // One counter serves all names, so `echange_1` may be followed by `aller_retour_2`. It starts
    // again with each process.
    static int taken = 0;
    return name + "_" + std::to_string(++taken);
}

// The user a process runs as, from /proc.
uid_t owner_of(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    // The line reads `Uid:`, a tab, then the real, effective, saved and filesystem ids. `stoul`
    // skips the tab and stops after the first number, so the real id is what comes back.
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Uid:", 0) == 0)
            return static_cast<uid_t>(std::stoul(line.substr(4)));
    // Reached also when the process is gone: its file does not open and the loop never runs.
    throw std::runtime_error("no process " + std::to_string(pid));
}

// Whether any process of the group a server led still runs.
bool group_alive(pid_t group) { return !running_in_group(group).empty(); }

} // namespace

// The case takes a user of its own on the shared server, so that the exact message counts below
// cannot be upset by mail from other cases.
TEST(TestServers, ImapOverTlsDeliversListsFetchesFlagsAndMoves) {
    ImapTestServer& server = TestServers::shared().imap;
    const std::string user = unique("echange") + "@velorin-test.example";
    server.add_user(user, imap_password);
    server.create_folder("Traites", user);
    server.deliver("INBOX", message, user);
    ASSERT_EQ(server.list("INBOX", user).size(), 1u);
    EXPECT_EQ(server.list("INBOX", user)[0].flags, std::set<std::string>{});

    // The password is left to the default of `imap`, the same `imap_password` the user was added
    // with.
    const auto as_user = [&](const std::string& path, const std::string& command = {}) {
        return imap(server.url() + path, command, user);
    };
    const CurlAnswer folders = as_user("");
    ASSERT_EQ(folders.code, CURLE_OK) << curl_easy_strerror(folders.code) << server.log();
    EXPECT_NE(folders.text.find("INBOX"), std::string::npos) << folders.text;
    EXPECT_NE(folders.text.find("Traites"), std::string::npos) << folders.text;

    const CurlAnswer search = as_user("INBOX", "UID SEARCH ALL");
    ASSERT_EQ(search.code, CURLE_OK);
    const std::size_t at = search.text.find("* SEARCH ");
    ASSERT_NE(at, std::string::npos) << search.text;
    // The prefix `* SEARCH ` is nine characters long. From `* SEARCH 1` the rest is `1` and its
    // line end, where `stoi` stops; going through a number leaves clean digits for the URLs and
    // commands below.
    const std::string uid = std::to_string(std::stoi(search.text.substr(at + 9)));
    const CurlAnswer fetched = as_user("INBOX/;UID=" + uid);
    ASSERT_EQ(fetched.code, CURLE_OK);
    EXPECT_EQ(fetched.text, message);

    // The flags are stored before the move, since afterwards this UID no longer names a message in
    // INBOX.
    ASSERT_EQ(as_user("INBOX", "UID STORE " + uid + " +FLAGS (\\Flagged $Velorin-Traite)").code, CURLE_OK);
    ASSERT_EQ(as_user("INBOX", "UID MOVE " + uid + " Traites").code, CURLE_OK);
    EXPECT_TRUE(server.list("INBOX", user).empty());
    ASSERT_TRUE(server.wait_for_messages("Traites", 1, user));
    const std::vector<StoredMessage> moved = server.list("Traites", user);
    ASSERT_EQ(moved.size(), 1u);
    // Nobody stored `\Seen`: the fetch above set it, as reading a message's body does in IMAP. The
    // other two come from the STORE and must have travelled with the message.
    EXPECT_EQ(moved[0].flags, (std::set<std::string>{"\\Seen", "\\Flagged", "$Velorin-Traite"}));
    EXPECT_EQ(moved[0].bytes, message);
}

TEST(TestServers, ImapRefusesAWrongPasswordAndAnUnknownAuthority) {
    const std::string url = TestServers::shared().imap.url();
    // The same call with the right values succeeds first, so each refusal below can only come from
    // the one argument that changed.
    EXPECT_EQ(imap(url).code, CURLE_OK);
    EXPECT_EQ(imap(url, {}, imap_user, "pas-le-bon").code, CURLE_LOGIN_DENIED);
    const test_helpers::TempDir other;
    // This authority did not sign the server's certificate, so the exchange ends in the TLS
    // handshake, before any password is sent.
    const TestAuthority stranger(other.path());
    EXPECT_EQ(imap(url, {}, imap_user, imap_password, stranger.certificate()).code, CURLE_PEER_FAILED_VERIFICATION);
}

TEST(TestServers, ImapGoesDownAndComesBackWithItsMail) {
    ImapTestServer& server = TestServers::shared().imap;
    server.create_folder("Retour");
    server.deliver("Retour", message);
    // The server is shared with the other cases, so it has to be started again before this one
    // ends.
    server.stop();
    EXPECT_FALSE(server.running());
    EXPECT_EQ(imap(server.url()).code, CURLE_COULDNT_CONNECT);
    server.start();
    const CurlAnswer back = imap(server.url() + "Retour", "SEARCH ALL");
    ASSERT_EQ(back.code, CURLE_OK) << server.log();
    // A plain SEARCH answers with positions in the folder, not UIDs, so the one message delivered
    // before the stop is number 1.
    EXPECT_NE(back.text.find("* SEARCH 1"), std::string::npos) << back.text;
}

TEST(TestServers, PostgresRoundTripThroughLibpqAndDownAndBack) {
    PostgresTestServer& server = TestServers::shared().database;
    const std::string database = unique("aller_retour");
    const std::string uri = server.create_database(database);
    {
        // The inner block closes this connection before the server is stopped further down.
        const std::unique_ptr<PGconn, decltype(&PQfinish)> connection(PQconnectdb(uri.c_str()), &PQfinish);
        ASSERT_EQ(PQstatus(connection.get()), CONNECTION_OK) << PQerrorMessage(connection.get());
        // The result is not checked here: if the table were not created, the insert below would
        // fail its own check.
        PQclear(PQexec(connection.get(), "CREATE TABLE results (code text PRIMARY KEY, record jsonb)"));
        const char* values[] = {"A1B2C3", R"({"mode": "expert", "trials": [1, 2]})"};
        // Null types leave PostgreSQL to infer them, and null lengths and formats mean text
        // parameters ended by a zero byte. The final 0 asks for text results.
        const std::unique_ptr<PGresult, decltype(&PQclear)> inserted(
            PQexecParams(connection.get(), "INSERT INTO results VALUES ($1, $2::jsonb)", 2, nullptr, values, nullptr,
                         nullptr, 0),
            &PQclear);
        ASSERT_EQ(PQresultStatus(inserted.get()), PGRES_COMMAND_OK) << PQresultErrorMessage(inserted.get());
    }
    const auto read_back = [&] {
        // `->>` gives the bare text `expert`, and `->1` counts from zero, so it picks the 2 of
        // `[1, 2]`. The NULL column must come back as `nullopt`, distinct from an empty string.
        return server.query("SELECT code, record->>'mode', record->'trials'->1, NULL FROM results", database);
    };
    const std::vector<DatabaseRow> expected{{"A1B2C3", "expert", "2", std::nullopt}};
    EXPECT_EQ(read_back(), expected);
    EXPECT_THROW(server.query("SELECT * FROM nowhere", database), std::runtime_error);

    const std::string wrong = "postgresql://" + database_user +
                              ":pas-le-bon@127.0.0.1:" + std::to_string(server.port()) + "/" + default_database;
    // libpq returns a connection object even for a refused login, and that object has to be
    // released too.
    const std::unique_ptr<PGconn, decltype(&PQfinish)> refused(PQconnectdb(wrong.c_str()), &PQfinish);
    EXPECT_EQ(PQstatus(refused.get()), CONNECTION_BAD);

    server.stop();
    EXPECT_FALSE(server.running());
    // This answer means that nothing could be reached at the address, whereas a server still
    // starting up or shutting down would give `PQPING_REJECT`.
    EXPECT_EQ(PQping(uri.c_str()), PQPING_NO_RESPONSE);
    EXPECT_THROW(read_back(), std::runtime_error);
    server.start();
    // The same row must be read again, so the restart has to reuse the stored data and the port
    // held in the settings.
    EXPECT_EQ(read_back(), expected);
}

TEST(TestServers, SmtpGoesDownAndComesBackOnItsPort) {
    TestServers& servers = TestServers::shared();
    const int port = servers.smtp.port();
    // The shared server may already have logged messages from elsewhere, so the case compares with
    // this count. The refused attempt must add nothing and the accepted one exactly one.
    const std::size_t before = servers.smtp.events("message").size();
    servers.smtp.stop();
    EXPECT_EQ(send_mail(servers.smtp, servers.authority.certificate()), CURLE_COULDNT_CONNECT);
    servers.smtp.start();
    EXPECT_EQ(servers.smtp.port(), port);
    EXPECT_EQ(send_mail(servers.smtp, servers.authority.certificate()), CURLE_OK);
    EXPECT_EQ(servers.smtp.events("message").size(), before + 1);
}

TEST(TestServers, RunWithoutRootAndLeaveNothingBehind) {
    const test_helpers::TempDir folder;
    fs::create_directories(folder / "authority");
    const TestAuthority authority(folder / "authority");
    // Both are declared outside the block because the groups are looked at again after the
    // servers' destructors have run.
    pid_t imap_group = -1;
    pid_t database_group = -1;
    {
        const ImapTestServer imap(folder / "imap", authority);
        const PostgresTestServer database(folder / "postgres");
        imap_group = imap.pid();
        database_group = database.pid();
        // Only a run as root can show that the servers give up its rights; for any other user the
        // two checks would prove nothing.
        if (::geteuid() == 0) {
            EXPECT_NE(owner_of(imap_group), 0u);
            EXPECT_NE(owner_of(database_group), 0u);
        }
        EXPECT_EQ(owner_of(imap_group), server_account().uid);
        EXPECT_EQ(owner_of(database_group), server_account().uid);
        // Seeing the groups alive now is what gives meaning to finding them gone after the block.
        ASSERT_TRUE(group_alive(imap_group));
        ASSERT_TRUE(group_alive(database_group));
    }
    EXPECT_FALSE(group_alive(imap_group));
    EXPECT_FALSE(group_alive(database_group));
}

TEST(TestServers, EndWithATestProcessThatDies) {
    const test_helpers::TempDir folder;
    fs::create_directories(folder / "authority");
    const TestAuthority authority(folder / "authority");
    // The pipe carries the servers' process ids out of the child, whose memory the parent cannot
    // see.
    int pids[2];
    ASSERT_EQ(::pipe(pids), 0);
    const pid_t test_process = ::fork();
    ASSERT_GE(test_process, 0);
    if (test_process == 0) {
        // A test process with its servers, killed without a chance to stop them.
        ::close(pids[0]);
        // The servers are built after the fork and belong to the child alone. SIGKILL ends it in
        // `pause`, so their destructors never run.
        const ImapTestServer imap(folder / "imap", authority);
        const PostgresTestServer database(folder / "postgres");
        const pid_t groups[2] = {imap.pid(), database.pid()};
        if (::write(pids[1], groups, sizeof groups) != sizeof groups)
            ::_exit(1);
        ::pause();
        ::_exit(0);
    }
    ::close(pids[1]);
    pid_t groups[2] = {-1, -1};
    // Blocks until the child has both servers up. Should the child die first, the read can end
    // short, because the parent has already closed its own writing end.
    const bool started = ::read(pids[0], groups, sizeof groups) == sizeof groups;
    ::close(pids[0]);
    ::kill(test_process, SIGKILL);
    ::waitpid(test_process, nullptr, 0);
    // Checked only once the child is killed and reaped, so that a failed start does not leave it
    // waiting in `pause`.
    ASSERT_TRUE(started);
    // The servers end on their own some time after the child's death, hence the wait instead of a
    // single look.
    EXPECT_TRUE(wait_until([&] { return !group_alive(groups[0]) && !group_alive(groups[1]); }));
}
