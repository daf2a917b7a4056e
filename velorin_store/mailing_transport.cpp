// SMTP over implicit TLS with libcurl. A session is a few transfers on one connection: a
// NOOP that connects and greets, the login, then the message, which is composed between
// the login and its sending. The login is our own "AUTH PLAIN" command rather than
// libcurl's, because libcurl drops the connection without QUIT when its login is refused;
// servers that do not offer PLAIN get libcurl's own login on a new connection instead.

#include "velorin_store/mailing_transport.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include <botan/base64.h>
#include <spdlog/spdlog.h>

#include "velorin_core/termination.h"

using nlohmann::ordered_json;
using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace mailing {

namespace {

// The name by which the program greets the server; libcurl takes it from the URL's path.
constexpr const char* greeting_name = "VelorinSMTPServer";

// Checks that the entry exists before indexing it, because operator[] on a const JSON object
// requires the key to be there. A failure of decode() is rethrown with the entry's name in front,
// so that the message says which of the three scrambled entries is wrong.
std::string scrambled_entry(const ordered_json& mailing, const char* key, const ScrambleKey& scramble_key) {
    if (!mailing.contains(key) || !mailing[key].is_string())
        throw std::runtime_error(std::string("The configuration's mail account has no text \"") + key + "\"");
    try {
        return decode(mailing[key].get<std::string>(), scramble_key);
    } catch (const std::runtime_error& failure) {
        throw std::runtime_error(std::string("The configuration's mail account entry \"") + key +
                                 "\": " + failure.what());
    }
}

// Builds the URL from which libcurl takes the host, the port and, from the path, the name to greet
// with. The "smtps" scheme makes it start TLS as soon as the connection opens, without a STARTTLS
// step.
std::string server_url(const Account& account) {
    // Only a bare host name or address may reach the URL: a "/", "@" or "?" would change
    // where libcurl connects or how it greets.
    if (!is_host_name(account.server))
        throw std::runtime_error("The mail server name \"" + account.server +
                                 "\" in the configuration is not a host name");
    // is_host_name() lets a colon through only for IPv6 addresses, which a URL needs in square
    // brackets so that their colons are not taken for the one before the port. The port must
    // therefore come from account.port and never be part of the server name.
    const bool ipv6 = account.server.find(':') != std::string::npos;
    const std::string host = ipv6 ? "[" + account.server + "]" : account.server;
    return "smtps://" + host + ":" + std::to_string(account.port) + "/" + greeting_name;
}

// Ignores case, since SMTP keywords may be written either way: "auth plain" matches "AUTH ". The
// size test comes first because std::equal reads as many characters of the text as the prefix has.
bool starts_with(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               // The casts are needed because std::toupper is undefined for negative values, which
               // a plain char can hold for bytes above 127.
               return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
           });
}

// Sets libcurl up once for the whole program, even when several sessions start together. If the
// set-up throws, call_once leaves the flag unset and the next session tries again.
void initialise_curl() {
    static std::once_flag initialised;
    std::call_once(initialised, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw std::runtime_error("Cannot initialise the mail transport (libcurl)");
    });
}

} // namespace

// Follows the dialogue through the server's replies. What the client sends is looked at
// only to know which command a reply answers, and never while logging in, where it carries
// the login and the password; none of it is kept or logged.
struct SmtpSession::Exchange {
    // The command whose final reply is still to come. Only logins and recipients need telling
    // apart; everything else is "other".
    enum class Awaiting { other, login, recipient };

    explicit Exchange(std::string operation_name) : operation(std::move(operation_name)) {}

    void command_sent(std::string_view line) {
        // Until the login's final reply arrives, the client's lines may be encoded parts of the
        // login, so they are neither examined nor allowed to change the state.
        if (awaiting == Awaiting::login)
            return;
        if (starts_with(line, "AUTH ")) {
            awaiting = Awaiting::login;
        } else if (starts_with(line, "RCPT TO:")) {
            awaiting = Awaiting::recipient;
            // Takes what stands between the angle brackets: in "RCPT TO:<x@y>" they are at 8 and
            // 12, so three characters are copied from position 9. Anything after the ">" is left
            // out, the line ending included.
            const auto open = line.find('<');
            const auto close = line.find('>', open);
            recipient = std::string(line.substr(open + 1, close - open - 1));
        } else {
            awaiting = Awaiting::other;
        }
    }

    // Takes one line of the server's reply. Capabilities are picked from every line of a 250
    // reply, while the login and recipient states move on only at a reply's last line.
    void reply_line(std::string_view line) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.remove_suffix(1);
        if (line.size() > 4 && line.starts_with("250"))
            note_extension(line.substr(4));
        // A reply of several lines has "-" after the code on all but the last: "250-SIZE" is
        // followed by more, "250 HELP" ends it. A bare code such as "250" is shorter than four
        // characters and also counts as the end.
        const bool last_line_of_reply = line.size() < 4 || line[3] == ' ';
        if (!last_line_of_reply)
            return;
        // Copied into a string, because the view points into a buffer that belongs to libcurl.
        last_reply = line;
        // A 334 only asks for the next part of the login, so the wait goes on until another code,
        // such as 235 or 535, settles it.
        if (awaiting == Awaiting::login && !line.starts_with("334")) {
            SPDLOG_DEBUG("{} - login status : {}", operation, last_reply);
            login_reply = last_reply;
            awaiting = Awaiting::other;
        } else if (awaiting == Awaiting::recipient) {
            // Tells send() that the server has judged the recipient, whichever way, and so that
            // the list of refusals means something. A refusal is stored with its reply, as in "x@y
            // (550 No such user)".
            recipients_answered = true;
            if (!line.starts_with("2"))
                refused.push_back(recipient + " (" + last_reply + ")");
            awaiting = Awaiting::other;
        }
    }

    // The greeting's "AUTH" line lists the login mechanisms ("AUTH=" in older servers).
    void note_extension(std::string_view extension) {
        // Replies to other commands pass through here too, so the word must be exactly AUTH: the
        // character after it has to be a space or "=".
        if (!starts_with(extension, "AUTH") || extension.size() < 5 || (extension[4] != ' ' && extension[4] != '='))
            return;
        offers_login = true;
        // Walks the mechanisms separated by spaces. In "AUTH PLAIN LOGIN" the first runs from 5 to
        // 10 and matches PLAIN; the next starts at 11, and the failed search for a space is capped
        // at the text's size, 16. The length test keeps longer names such as "PLAIN-X" from
        // matching.
        for (std::size_t start = 5; start < extension.size();) {
            const std::size_t end = std::min(extension.find(' ', start), extension.size());
            if (end - start == 5 && starts_with(extension.substr(start), "PLAIN"))
                offers_plain = true;
            start = end + 1;
        }
    }

    // False as long as no final login reply has been seen, so a connection lost during the login
    // is not reported as a refusal.
    bool login_refused() const { return !login_reply.empty() && !login_reply.starts_with("2"); }

    std::string refused_text() const {
        std::string text;
        for (const std::string& entry : refused)
            text += (text.empty() ? "" : ", ") + entry;
        return text.empty() ? "none" : text;
    }

    // Put in front of the session's log lines.
    std::string operation;
    bool offers_login = false;
    bool offers_plain = false;
    Awaiting awaiting = Awaiting::other;
    // The recipient of the latest RCPT command, kept until its reply tells whether it was refused.
    std::string recipient;
    bool recipients_answered = false;
    std::vector<std::string> refused;
    std::string last_reply;
    std::string login_reply;
    // libcurl writes its error text here, so the buffer must live as long as the handle; perform()
    // empties it before each transfer.
    std::array<char, CURL_ERROR_SIZE> error{};
    // What is left to send of the message. It is a view, so the string given to send() must stay
    // alive and unchanged until the transfer ends.
    std::string_view upload;
};

namespace {

// Passes on only the dialogue's lines; the message's content and the TLS records arrive under
// other types and are ignored. libcurl requires the return value 0.
int trace(CURL*, curl_infotype type, char* data, std::size_t size, void* exchange) {
    auto& dialogue = *static_cast<SmtpSession::Exchange*>(exchange);
    if (type == CURLINFO_HEADER_OUT)
        dialogue.command_sent(std::string_view(data, size));
    else if (type == CURLINFO_HEADER_IN)
        dialogue.reply_line(std::string_view(data, size));
    return 0;
}

// Returning less than the full size would make libcurl fail the transfer with a write error.
std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// Called by libcurl at least once a second, whatever the server does: a termination that
// came before the exchange's connection was open ends it there.
int abandon_on_termination(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A non-zero result makes libcurl abandon the transfer; perform() then finds the termination
    // requested and throws Terminated instead of reporting libcurl's error.
    return termination::requested() != 0 ? 1 : 0;
}

// The connections of the exchanges under way, so that a termination can cut them at once.
std::mutex& connections_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::set<curl_socket_t>& open_connections() {
    static std::set<curl_socket_t> sockets;
    return sockets;
}

// Replaces libcurl's own socket() call so that interrupt_exchanges() knows the connection from its
// creation. SOCK_CLOEXEC keeps it from being inherited by programs started meanwhile. A failed
// call returns CURL_SOCKET_BAD, which libcurl treats as a failed connection.
curl_socket_t open_connection(void*, curlsocktype, curl_sockaddr* address) {
    const curl_socket_t socket = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (socket != CURL_SOCKET_BAD) {
        const std::lock_guard lock(connections_mutex());
        open_connections().insert(socket);
    }
    return socket;
}

// Under the lock, so that a connection being cut is never closed and its number reused meanwhile.
int close_connection(void*, curl_socket_t socket) {
    const std::lock_guard lock(connections_mutex());
    open_connections().erase(socket);
    return ::close(socket);
}

// Hands out the message piece by piece: with 100 bytes left and room for 64, it gives 64, then 36,
// then 0, which tells libcurl that the message is complete.
std::size_t read_message(char* buffer, std::size_t size, std::size_t count, void* exchange) {
    auto& upload = static_cast<SmtpSession::Exchange*>(exchange)->upload;
    const std::size_t length = std::min(size * count, upload.size());
    std::memcpy(buffer, upload.data(), length);
    upload.remove_prefix(length);
    return length;
}

// curl_easy_setopt() is variadic and converts nothing, so the value must already have the type the
// option expects: hence the "L" suffixes and the casts to long and curl_off_t at the calls.
template <typename Value> void set_option(CURL* curl, CURLoption option, Value value) {
    if (const CURLcode result = curl_easy_setopt(curl, option, value); result != CURLE_OK)
        throw std::runtime_error("The mail transport (libcurl) refused an option: " +
                                 std::string(curl_easy_strerror(result)));
}

} // namespace

// Uses shutdown() and not close(): a wait on the connection ends at once, but the descriptor
// remains libcurl's, which later gives it back through close_connection().
void interrupt_exchanges() {
    const std::lock_guard lock(connections_mutex());
    for (const curl_socket_t socket : open_connections())
        ::shutdown(socket, SHUT_RDWR);
}

// Checks characters only, not whether the name is well formed or exists. The ranges are spelled
// out so that the result does not depend on the locale.
bool is_host_name(std::string_view host) {
    return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
               c == '_' || c == ':';
    });
}

Account account_from(const ordered_json& mailing, const ScrambleKey& key) {
    if (!mailing.is_object())
        throw std::runtime_error("The configuration has no mail account (\"mailing\")");
    // The tests rely on their order: presence, then type, then range. The range is tested as long
    // long, so that a value such as 70000 is refused rather than narrowed.
    if (!mailing.contains("smtp_port") || !mailing["smtp_port"].is_number_integer() ||
        mailing["smtp_port"].get<long long>() < 1 || mailing["smtp_port"].get<long long>() > 65535)
        throw std::runtime_error("The configuration's mail account has no valid \"smtp_port\" (1 to 65535)");
    return Account{
        .server = scrambled_entry(mailing, "smtp_server", key),
        .port = mailing["smtp_port"].get<long>(),
        .login = scrambled_entry(mailing, "login", key),
        .password = scrambled_entry(mailing, "pwd", key),
    };
}

// The deadline is fixed here and covers the whole session, so the time the caller spends composing
// the message between the login and send() counts against it.
SmtpSession::SmtpSession(const Account& account, const Settings& settings, std::string operation)
    : server_(account.server + ":" + std::to_string(account.port)), settings_(settings),
      deadline_(steady_clock::now() + settings.overall_timeout),
      exchange_(std::make_unique<Exchange>(std::move(operation))) {
    const std::string url = server_url(account);
    initialise_curl();
    curl_.reset(curl_easy_init());
    if (!curl_)
        throw std::runtime_error("Cannot start the mail transport (libcurl)");
    CURL* curl = curl_.get();
    // libcurl copies the strings it is given, so the URL and the login command may be local
    // variables. The recipient list in send() is an exception.
    set_option(curl, CURLOPT_URL, url.c_str());
    set_option(curl, CURLOPT_PROTOCOLS_STR, "smtps");
    set_option(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    set_option(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 demands that the certificate be issued for the host name in the URL, in addition
    // to the chain check above.
    set_option(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (settings.ca_file)
        set_option(curl, CURLOPT_CAINFO, settings.ca_file->c_str());
    // Keeps libcurl from using signals for its timeouts, which would not suit a program with
    // several threads.
    set_option(curl, CURLOPT_NOSIGNAL, 1L);
    set_option(curl, CURLOPT_CONNECTTIMEOUT_MS,
               static_cast<long>(duration_cast<milliseconds>(settings.connect_timeout).count()));
    // Each reply, QUIT's included, must come within the connection limit.
    set_option(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>(settings.connect_timeout.count()));
    set_option(curl, CURLOPT_ERRORBUFFER, exchange_->error.data());
    set_option(curl, CURLOPT_DEBUGFUNCTION, trace);
    set_option(curl, CURLOPT_DEBUGDATA, exchange_.get());
    // Without the verbose mode libcurl never calls trace(), and the session would see neither the
    // offered logins nor any reply.
    set_option(curl, CURLOPT_VERBOSE, 1L);
    set_option(curl, CURLOPT_WRITEFUNCTION, discard);
    set_option(curl, CURLOPT_XFERINFOFUNCTION, abandon_on_termination);
    // The progress callback is called only when progress reports are switched on, which takes a 0
    // here.
    set_option(curl, CURLOPT_NOPROGRESS, 0L);
    set_option(curl, CURLOPT_OPENSOCKETFUNCTION, open_connection);
    set_option(curl, CURLOPT_CLOSESOCKETFUNCTION, close_connection);
    // The first transfers run a single command and carry no message; send() switches this off
    // again.
    set_option(curl, CURLOPT_NOBODY, 1L);

    set_option(curl, CURLOPT_CUSTOMREQUEST, "NOOP");
    perform(Step::connecting);
    // Filled in by trace() from the reply to EHLO during the transfer just made, so this test
    // cannot come earlier.
    if (!exchange_->offers_login)
        throw std::runtime_error("The mail server " + server_ + " offers no login (no AUTH in its reply to EHLO)");
    if (exchange_->offers_plain) {
        // PLAIN joins an empty identity, the login and the password with NUL characters: login
        // "ab" and password "c" give the five bytes NUL, a, b, NUL, c, encoded as "AGFiAGM=". The
        // NULs are added as characters because a "\0" literal would count as an empty string.
        const std::string credentials = '\0' + account.login + '\0' + account.password;
        const std::string command =
            "AUTH PLAIN " +
            Botan::base64_encode(reinterpret_cast<const std::uint8_t*>(credentials.data()), credentials.size());
        set_option(curl, CURLOPT_CUSTOMREQUEST, command.c_str());
    } else {
        // The custom request is still NOOP here, so the next transfer logs in while connecting and
        // then has only a harmless command to run.
        set_option(curl, CURLOPT_USERNAME, account.login.c_str());
        set_option(curl, CURLOPT_PASSWORD, account.password.c_str());
    }
    perform(Step::logging_in);
    // Back to libcurl's default, so that the command holding the password does not stay set on the
    // handle.
    set_option(curl, CURLOPT_CUSTOMREQUEST, static_cast<const char*>(nullptr));
}

// Defined here because the unique_ptr can destroy an Exchange only where that type is complete.
SmtpSession::~SmtpSession() = default;

void SmtpSession::send(const std::string& sender, const std::string& recipient, const std::string& message) {
    CURL* curl = curl_.get();
    set_option(curl, CURLOPT_NOBODY, 0L);
    const std::string envelope_sender = "<" + sender + ">";
    set_option(curl, CURLOPT_MAIL_FROM, envelope_sender.c_str());
    // libcurl keeps only a pointer to this list, so it is a member that outlives the transfer and
    // not a local variable.
    recipients_.reset(curl_slist_append(nullptr, ("<" + recipient + ">").c_str()));
    if (!recipients_)
        throw std::runtime_error("Out of memory while sending an e-mail");
    set_option(curl, CURLOPT_MAIL_RCPT, recipients_.get());
    exchange_->upload = message;
    set_option(curl, CURLOPT_READFUNCTION, read_message);
    set_option(curl, CURLOPT_READDATA, exchange_.get());
    set_option(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));
    set_option(curl, CURLOPT_UPLOAD, 1L);
    try {
        perform(Step::sending);
    } catch (const std::runtime_error&) {
        // If the exchange failed before the server answered the recipient, logging "none" would
        // suggest that it had been accepted.
        if (exchange_->recipients_answered)
            SPDLOG_DEBUG("{} - send message status : {}", exchange_->operation, exchange_->refused_text());
        throw;
    }
    SPDLOG_DEBUG("{} - send message status : {}", exchange_->operation, exchange_->refused_text());
    SPDLOG_INFO("{}: message sent to {}", exchange_->operation, recipient);
}

// Runs one transfer with whatever time the session has left, and turns its failure into an
// exception that names the cause. A termination is looked for before and after, and takes
// precedence over other failures.
void SmtpSession::perform(Step step) {
    const auto time_left = duration_cast<milliseconds>(deadline_ - steady_clock::now());
    const std::string limits = " (limits: " + std::to_string(settings_.connect_timeout.count()) + " s to connect, " +
                               std::to_string(settings_.overall_timeout.count()) + " s in all)";
    if (const int signal_number = termination::requested())
        throw termination::Terminated(signal_number);
    // Must be caught here, because libcurl reads a timeout of 0 as no limit at all. The remaining
    // time is cut to whole milliseconds, so less than one also counts as used up.
    if (time_left <= milliseconds::zero())
        throw SendFailure(SendFailure::Cause::timed_out,
                          "The mail server " + server_ + " did not answer in time" + limits);
    set_option(curl_.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(time_left.count()));
    exchange_->error[0] = '\0';
    const CURLcode result = curl_easy_perform(curl_.get());
    // A completed step stands even if a termination arrived during it; the next call will stop
    // instead.
    if (result == CURLE_OK)
        return;
    // A connection cut by interrupt_exchanges() can surface as nearly any error, so this comes
    // before the result is interpreted.
    if (const int signal_number = termination::requested())
        throw termination::Terminated(signal_number);
    // libcurl does not fill the buffer for every error; the general text for the code then takes
    // its place.
    const std::string detail = exchange_->error[0] ? exchange_->error.data() : curl_easy_strerror(result);
    using Cause = SendFailure::Cause;
    switch (result) {
    case CURLE_OPERATION_TIMEDOUT:
        throw SendFailure(Cause::timed_out,
                          "The mail server " + server_ + " did not answer in time" + limits + ": " + detail);
    case CURLE_COULDNT_RESOLVE_HOST:
        throw SendFailure(Cause::unreachable, "Cannot find the mail server " + server_ + ": " + detail);
    case CURLE_COULDNT_CONNECT:
        throw SendFailure(Cause::unreachable, "Cannot reach the mail server " + server_ + ": " + detail);
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
        throw SendFailure(
            Cause::certificate,
            "No secure connection to the mail server " + server_ +
                " (its certificate was refused or the TLS handshake failed); nothing was sent: " + detail);
    default:
        // libcurl reports LOGIN_DENIED only for its own login. Our AUTH command is an ordinary
        // custom request to it, so there the recorded reply shows the refusal.
        if (step == Step::logging_in && (result == CURLE_LOGIN_DENIED || exchange_->login_refused()))
            throw SendFailure(Cause::login_refused,
                              "The mail server " + server_ +
                                  " refused the account's login and password: " + exchange_->login_reply);
        if (!exchange_->refused.empty())
            throw SendFailure(Cause::recipient_refused,
                              "The mail server " + server_ + " refused the recipient: " + exchange_->refused_text());
        throw SendFailure(Cause::other,
                          "Sending through the mail server " + server_ + " failed: " + detail +
                              (exchange_->last_reply.empty() ? "" : " (last reply: " + exchange_->last_reply + ")"));
    }
}

} // namespace mailing
