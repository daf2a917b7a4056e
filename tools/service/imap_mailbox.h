#pragma once
// The results mailbox over IMAP with implicit TLS, through libcurl: the messages waiting in
// the inbox by UID, one message's bytes, and moving a message to another folder. The
// server's certificate chain and name are verified before the login, as for SMTP.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "owners/owner.h"
#include "tools/service/serve_config.h"

namespace serve {

// A failed exchange with the mailbox's server; nothing in the mailbox changed.
struct MailboxError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class ImapMailbox {
public:
    // Nothing is sent before the first operation, which connects and logs in; later
    // operations reuse the connection.
    ImapMailbox(const Config& config);
    ImapMailbox(const ImapMailbox&) = delete;
    ImapMailbox& operator=(const ImapMailbox&) = delete;

    // The inbox's UIDVALIDITY: UIDs name the same messages only while it stays the same.
    std::uint64_t uid_validity();
    // The UIDs of the messages in the inbox, in ascending order.
    std::vector<std::uint64_t> uids();
    // The whole message, or none when it is no longer in the inbox (another process
    // moved it).
    std::optional<std::string> fetch(std::uint64_t uid);
    // Moves the inbox's message to `folder`; a message already gone is no failure.
    void move(std::uint64_t uid, const std::string& folder);
    // Creates `folder` unless the server already has it.
    void ensure_folder(const std::string& folder);

private:
    // Runs `command` (a custom command when not empty) on `url`; returns what the server
    // sent as data: the untagged replies of a command, the body of a fetch.
    std::string perform(const std::string& url, const std::string& command, const std::string& doing);
    CURLcode run(const std::string& url, const std::string& command);
    [[noreturn]] void fail(CURLcode result, const std::string& doing) const;

    const MailboxSettings& settings_;
    std::string received_;
    std::string error_;
    owner::Owned<CURL, owner::ReleaseWith<curl_easy_cleanup>> curl_;
};

} // namespace serve
