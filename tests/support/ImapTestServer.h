#pragma once
// An IMAP server of the test's own: the system's Dovecot from a configuration written by the
// test, with implicit TLS on 127.0.0.1 on a free port and a certificate of the test
// authority, run by the servers' account (never root). Its users are in a password file of
// the test's; each user's mail is a Maildir in the test's folder, which the test fills and
// reads as a mail delivery agent and a backup would, while the program under test works
// through IMAP.

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/support/ServerProcess.h"
#include "tests/support/SmtpTestServer.h"

namespace test_support {

inline const std::string imap_user = "resultats@velorin-test.example";
inline const std::string imap_password = "Boite-Essai-Secrete-57";

struct StoredMessage {
    std::string bytes;
    // IMAP's names: \Seen, \Answered, \Flagged, \Deleted, \Draft, and keywords as set.
    std::set<std::string> flags;
};

class ImapTestServer {
public:
    // Writes the configuration in `folder`, with imap_user and its empty INBOX, and starts the
    // server with a certificate for 127.0.0.1 that `authority` signs.
    ImapTestServer(const std::filesystem::path& folder, const TestAuthority& authority);
    ImapTestServer(const ImapTestServer&) = delete;
    ImapTestServer& operator=(const ImapTestServer&) = delete;
    ~ImapTestServer();

    int port() const { return port_; }
    std::string url() const { return "imaps://127.0.0.1:" + std::to_string(port_) + "/"; }
    const std::filesystem::path& ca_file() const { return ca_file_; }

    // Another mailbox, with `password`, for a test that wants one of its own.
    void add_user(const std::string& user, const std::string& password);

    // Folder names are IMAP's, "." separating levels; "INBOX" is the user's inbox.
    void create_folder(const std::string& folder, const std::string& user = imap_user) const;
    // Puts a message (RFC 5322, CR LF or LF line ends) into a folder, new and unseen, as a
    // delivery agent does; the folder must exist.
    void deliver(const std::string& folder, const std::string& message, const std::string& user = imap_user) const;
    // The messages in a folder now, in the order they came; none when it does not exist. The
    // bytes are the stored file's: as delivered, or with LF line ends when the server wrote it.
    std::vector<StoredMessage> list(const std::string& folder, const std::string& user = imap_user) const;
    // Waits until the folder holds at least `count` messages; false when `timeout` passed first.
    bool wait_for_messages(const std::string& folder, std::size_t count, const std::string& user = imap_user,
                           std::chrono::steady_clock::duration timeout = std::chrono::seconds(20)) const;

    // The server ends, with its clients' connections; start() brings it back on the same port
    // with the same mail.
    void stop();
    void start();
    bool running() const;
    // The server's main process, which leads its process group; -1 when it never started.
    pid_t pid() const { return process_ ? process_->pid() : -1; }
    std::string log() const;

private:
    bool launch();
    std::filesystem::path maildir(const std::string& folder, const std::string& user) const;

    std::filesystem::path folder_;
    std::filesystem::path ca_file_;
    int port_ = 0;
    std::unique_ptr<ServerProcess> process_;
};

} // namespace test_support
