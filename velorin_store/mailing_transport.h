#pragma once
// One exchange with the installation's SMTP server over implicit TLS, through libcurl.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include <curl/curl.h>

#include "owners/owner.h"
#include "velorin_store/mailing_settings.h"

template <> struct owner::Release<curl_slist> : owner::ReleaseWith<curl_slist_free_all> {};

namespace mailing {

// The SMTP account in clear, as unscrambled from the configuration.
struct Account {
    std::string server;
    long port;
    std::string login;
    std::string password;
};

// Cuts the connection of every exchange under way, which then ends at once with
// termination::Terminated: the program's termination signal handler calls it after
// termination::request(). Safe from any thread.
void interrupt_exchanges();

// A bare host name, IPv4 or IPv6 address: nothing that could change the server's URL.
bool is_host_name(std::string_view host);

// Unscrambles the `mailing` object of a configuration record. Throws std::runtime_error
// naming the entry that is missing or malformed.
Account account_from(const nlohmann::ordered_json& mailing, const ScrambleKey& key);

class SmtpSession {
public:
    // Connects to the server over TLS (certificate chain and host name verified before
    // anything else is sent), greets it as "VelorinSMTPServer" and logs in; logs the login
    // reply as
    // "<operation> - login status : <reply>". Throws with a message a person can act on,
    // or termination::Terminated once a termination signal has arrived: every step of the
    // exchange gives up at once when interrupt_exchanges() cuts it, within a second if not.
    SmtpSession(const Account& account, const Settings& settings, std::string operation);
    // Sends QUIT, unless the connection is already gone, and closes it.
    ~SmtpSession();
    SmtpSession(const SmtpSession&) = delete;
    SmtpSession& operator=(const SmtpSession&) = delete;

    // Sends `message` from `sender` to `recipient` (the envelope); logs the refused
    // recipients as "<operation> - send message status : <refused>".
    void send(const std::string& sender, const std::string& recipient, const std::string& message);

    struct Exchange; // what the server answered, read from the transport's trace

private:
    enum class Step { connecting, logging_in, sending };
    void perform(Step step);

    std::string server_;
    Settings settings_;
    std::chrono::steady_clock::time_point deadline_;
    // Declared before the handle: the handle's cleanup still reports to the exchange.
    std::unique_ptr<Exchange> exchange_;
    owner::Owned<curl_slist> recipients_;
    // CURL is void to C++: its owner is named, not chosen by type.
    owner::Owned<CURL, owner::ReleaseWith<curl_easy_cleanup>> curl_;
};

} // namespace mailing
