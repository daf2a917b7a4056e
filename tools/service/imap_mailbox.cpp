/*
 * Talks to an IMAP mailbox through one libcurl handle that is kept for the object's lifetime. The
 * constructor sets what holds for all exchanges; run() then sets the URL and command, and the
 * write callback gathers the reply in received_. perform() turns a failed exchange into
 * MailboxError, while fetch() calls run() itself to tell a missing message from a failure. Replies
 * to commands are searched as text for their numbers or for a folder's line. A termination signal
 * surfaces as termination::Terminated, not as a mailbox error.
 */
#include "tools/service/imap_mailbox.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <mutex>
#include <sstream>

#include "velorin_core/termination.h"

using std::chrono::duration_cast;
using std::chrono::milliseconds;

namespace serve {

namespace {

// libcurl calls this once for each piece of a reply, so it appends. Returning a count other than
// the one received would make libcurl abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* received) {
    static_cast<std::string*>(received)->append(data, size * count);
    return size * count;
}

// Called by libcurl at least once a second: a termination signal ends the exchange there.
int abandon_on_termination(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A non-zero result makes curl_easy_perform() fail, and run() then turns that failure into
    // Terminated.
    return termination::requested() != 0 ? 1 : 0;
}

// curl_easy_setopt() is variadic and converts nothing, so `Value` must be exactly the type the
// option expects: hence 1L and the casts to long at the calls.
template <typename Value> void set_option(CURL* curl, CURLoption option, Value value) {
    if (const CURLcode result = curl_easy_setopt(curl, option, value); result != CURLE_OK)
        throw MailboxError("The mailbox transport (libcurl) refused an option: " +
                           std::string(curl_easy_strerror(result)));
}

// The numbers that follow `word` in the server's untagged replies ("* SEARCH 3 8 11").
std::vector<std::uint64_t> numbers_after(const std::string& replies, std::string_view word) {
    std::vector<std::uint64_t> numbers;
    std::istringstream lines(replies);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t at = line.find(word);
        // With the word "UIDVALIDITY", the line "* STATUS INBOX (UIDVALIDITY 42)" gives 42 and
        // stops at the bracket. A bare "* SEARCH" gives no numbers, which is how an empty inbox
        // looks.
        if (!line.starts_with("* ") || at == std::string::npos)
            continue;
        const char* next = line.data() + at + word.size();
        const char* end = line.data() + line.size();
        for (;;) {
            while (next < end && *next == ' ')
                ++next;
            std::uint64_t number = 0;
            // std::from_chars() does not skip spaces, hence the loop above. It fails at the line's
            // end, at a carriage return or other text, and on a number too large for 64 bits; each
            // of these ends the line.
            const auto [stop, error] = std::from_chars(next, end, number);
            if (error != std::errc())
                break;
            numbers.push_back(number);
            next = stop;
        }
    }
    return numbers;
}

} // namespace

// settings_ is a reference into `config`, so the configuration must outlive the mailbox.
ImapMailbox::ImapMailbox(const Config& config) : settings_(config.mailbox) {
    // libcurl's global state is set up once per process, however many mailboxes are made, and
    // before the first handle.
    static std::once_flag initialised;
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    curl_.reset(curl_easy_init());
    if (!curl_)
        throw MailboxError("Cannot start the mailbox transport (libcurl)");
    CURL* curl = curl_.get();
    set_option(curl, CURLOPT_PROTOCOLS_STR, "imaps");
    set_option(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    set_option(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    set_option(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (config.ca_file)
        set_option(curl, CURLOPT_CAINFO, config.ca_file->c_str());
    set_option(curl, CURLOPT_USERNAME, settings_.user.c_str());
    set_option(curl, CURLOPT_PASSWORD, settings_.password.c_str());
    // Keeps libcurl from using signals for its timeouts, which could interfere with the process's
    // own signal handling.
    set_option(curl, CURLOPT_NOSIGNAL, 1L);
    set_option(curl, CURLOPT_CONNECTTIMEOUT_MS,
               static_cast<long>(duration_cast<milliseconds>(config.connect_timeout).count()));
    // A server that stops answering in the middle of an exchange ends it within the limit.
    set_option(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>(config.connect_timeout.count()));
    set_option(curl, CURLOPT_TIMEOUT_MS,
               static_cast<long>(duration_cast<milliseconds>(config.exchange_timeout).count()));
    set_option(curl, CURLOPT_XFERINFOFUNCTION, abandon_on_termination);
    // libcurl calls the progress function only while "no progress" is off; without this line a
    // signal would not interrupt an exchange.
    set_option(curl, CURLOPT_NOPROGRESS, 0L);
    set_option(curl, CURLOPT_WRITEFUNCTION, collect);
    set_option(curl, CURLOPT_WRITEDATA, &received_);
    // libcurl writes its message straight into this buffer, so the string must keep this size and
    // must not be reallocated while the handle is in use.
    error_.assign(CURL_ERROR_SIZE, '\0');
    set_option(curl, CURLOPT_ERRORBUFFER, error_.data());
}

CURLcode ImapMailbox::run(const std::string& url, const std::string& command) {
    if (const int signal_number = termination::requested())
        throw termination::Terminated(signal_number);
    CURL* curl = curl_.get();
    set_option(curl, CURLOPT_URL, url.c_str());
    // The handle remembers its options, so an empty command must reset this one to null. Otherwise
    // a fetch would send the previous custom command again.
    set_option(curl, CURLOPT_CUSTOMREQUEST, command.empty() ? nullptr : command.c_str());
    received_.clear();
    // Cleared so that fail() cannot report the message of an earlier exchange; when it stays
    // empty, fail() uses libcurl's general text for the code.
    error_[0] = '\0';
    const CURLcode result = curl_easy_perform(curl);
    // An exchange that succeeded is still returned although a signal came meanwhile: the server
    // has already acted on it. The next run() throws before sending anything.
    if (const int signal_number = termination::requested(); result != CURLE_OK && signal_number != 0)
        throw termination::Terminated(signal_number);
    return result;
}

void ImapMailbox::fail(CURLcode result, const std::string& doing) const {
    const std::string detail = error_[0] ? error_.c_str() : curl_easy_strerror(result);
    throw MailboxError("The mailbox " + settings_.user + " at " + settings_.host + ":" +
                       std::to_string(settings_.port) + " failed while " + doing + ": " + detail);
}

std::string ImapMailbox::perform(const std::string& url, const std::string& command, const std::string& doing) {
    if (const CURLcode result = run(url, command); result != CURLE_OK)
        fail(result, doing);
    // The buffer is moved out and left unspecified, which is harmless because run() clears it
    // first.
    return std::move(received_);
}

std::uint64_t ImapMailbox::uid_validity() {
    const std::string replies =
        perform(mailbox_url(settings_), "STATUS " + settings_.inbox + " (UIDVALIDITY)", "reading the inbox's state");
    const auto numbers = numbers_after(replies, "UIDVALIDITY");
    if (numbers.empty())
        throw MailboxError("The mailbox's server gave no UIDVALIDITY for " + settings_.inbox);
    return numbers.front();
}

std::vector<std::uint64_t> ImapMailbox::uids() {
    auto found = numbers_after(
        perform(mailbox_url(settings_, settings_.inbox), "UID SEARCH ALL", "listing the inbox's messages"), "SEARCH");
    std::sort(found.begin(), found.end());
    return found;
}

std::optional<std::string> ImapMailbox::fetch(std::uint64_t uid) {
    const CURLcode result = run(mailbox_url(settings_, settings_.inbox) + "/;UID=" + std::to_string(uid), "");
    // Must be tested before the general check, which would turn a message that has gone into an
    // exception.
    if (result == CURLE_REMOTE_FILE_NOT_FOUND)
        return std::nullopt;
    if (result != CURLE_OK)
        fail(result, "fetching message " + std::to_string(uid));
    return std::move(received_);
}

void ImapMailbox::move(std::uint64_t uid, const std::string& folder) {
    perform(mailbox_url(settings_, settings_.inbox), "UID MOVE " + std::to_string(uid) + " " + folder,
            "moving message " + std::to_string(uid) + " to " + folder);
}

void ImapMailbox::ensure_folder(const std::string& folder) {
    const std::string listed = perform(mailbox_url(settings_), "LIST \"\" " + folder, "looking for folder " + folder);
    // The server sends a "* LIST" line for a folder it knows and none otherwise, so its absence is
    // what leads to CREATE.
    if (listed.find("* LIST") == std::string::npos)
        perform(mailbox_url(settings_), "CREATE " + folder, "creating folder " + folder);
}

} // namespace serve
