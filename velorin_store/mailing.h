#pragma once
// The program's three e-mails (invitation, results, report request), composed as MIME
// messages from the HTML templates of the interface folder and sent through the
// installation's SMTP account over TLS from the first byte; and the scrambling of the
// account values that configurations store.

#include <array>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include <gmime/gmime.h>
#include <nlohmann/json.hpp>

#include "owners/glib_owners.h"

template <> struct owner::Release<GMimeMessage> : owner::Unref {};
template <> struct owner::Release<GMimeObject> : owner::Unref {};
template <> struct owner::Release<GMimePart> : owner::Unref {};
template <> struct owner::Release<GMimeMultipart> : owner::Unref {};
template <> struct owner::Release<GMimeStream> : owner::Unref {};
template <> struct owner::Release<GMimeDataWrapper> : owner::Unref {};
template <> struct owner::Release<GMimeFormatOptions> : owner::ReleaseWith<g_mime_format_options_free> {};

namespace mailing {

using MessagePtr = owner::Owned<GMimeMessage>;

// The 16 bytes of `mail_scramble_key`.
using ScrambleKey = std::array<std::uint8_t, 16>;

// Scrambles a text (taken as its UTF-8 bytes) or any bytes into the URL-safe Base64 text
// that a configuration stores. The one-argument forms use the key of the mail settings.
std::string encode(std::string_view value, const ScrambleKey& key);
std::string encode(std::string_view value);

// Undoes `encode`. Throws std::runtime_error when `stored` is not URL-safe Base64 or does
// not decode to valid UTF-8.
std::string decode(std::string_view stored, const ScrambleKey& key);
std::string decode(std::string_view stored);

// The message's bytes as they go to the server (CRLF line ends).
std::string render(GMimeMessage& message);

// Sets GMime up once for the process, from whichever thread composes or reads a message first.
void init_gmime();

// A part holding exactly `bytes`. GMime's own text setter would convert a text to the
// smallest character set that holds it (ISO-8859-1 for "Müller") whatever label the part
// then gets: the bytes go in as they are, and text parts are labelled UTF-8.
owner::Owned<GMimePart> part_with_bytes(const char* type, const char* subtype, const std::string& bytes);

// Takes ownership of a GMime object just made; GMime answers null only when out of memory.
template <typename T> owner::Owned<T> owned(T* object) {
    if (!object)
        throw std::runtime_error("Out of memory while handling an e-mail");
    return owner::adopt(object);
}

// A failed exchange with the mail server, with what the operator can do about it.
class SendFailure : public std::runtime_error {
public:
    enum class Cause { unreachable, timed_out, certificate, login_refused, recipient_refused, other };
    SendFailure(Cause cause, const std::string& detail) : std::runtime_error(detail), cause(cause) {}
    Cause cause;
};

} // namespace mailing

// Every operation reads the mail settings, the templates and the current configuration's
// SMTP account afresh. A sending operation that returns has sent its message; any failure
// is thrown to the caller after the connection has been closed. Once a termination signal
// has arrived, a send is abandoned within a second with termination::Terminated, logged.
// A send that failed after the message's last byte may still have delivered it (the server
// took it, its reply never came): delivery is at least once. The results and the report
// request therefore carry a Message-ID made from the result file's name, the same on every
// try, "<results.NAME@velorin.invalid>" and "<report-request.NAME@velorin.invalid>" (NAME
// with every byte but letters, digits, "-", "_" and single inner "." written "=XX"), so
// that the recipient can tell a repeat from a new result. The invitation's is new each time.
class Mailer {
public:
    Mailer() = delete;

    // `config`: a patient-mode configuration whose `patient` has `clinicien_email` set;
    // it goes, whole, as the attachment.
    static void send_test_invitation(const nlohmann::ordered_json& config);
    // `result_file`: an encrypted result file; `config`'s `patient` is the saved record.
    static void send_test_results(const std::filesystem::path& result_file, const nlohmann::ordered_json& config);
    static void send_report_request(const std::filesystem::path& result_file, const nlohmann::ordered_json& config);

    // The messages the sending operations send, composed without sending.
    static mailing::MessagePtr _create_invitation_email(const nlohmann::ordered_json& config);
    static mailing::MessagePtr _create_result_email(const std::filesystem::path& result_file,
                                                    const nlohmann::ordered_json& config);
    static mailing::MessagePtr _create_report_request_email(const std::filesystem::path& result_file,
                                                            const nlohmann::ordered_json& config);

    // The filled HTML bodies, from a patient record. The invitation and the results speak
    // the recipient's language `lang` (the configuration's); the report request goes to the
    // service, in French.
    static std::string email_message(const nlohmann::ordered_json& patient, const std::string& lang = "fr");
    static std::string clinicien_email_message(const nlohmann::ordered_json& patient, const std::string& lang = "fr");
    static std::string request_report_email_message(const nlohmann::ordered_json& patient);
};
