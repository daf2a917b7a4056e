// The sending operations: the same steps for the three e-mails.

#include "velorin_store/mailing.h"

#include <stdexcept>

#include "velorin_core/termination.h"
#include "velorin_store/config.h"
#include "velorin_store/mailing_settings.h"
#include "velorin_store/mailing_transport.h"
#include <spdlog/spdlog.h>

using nlohmann::ordered_json;

namespace {

std::string envelope_address(InternetAddressList* list, const char* header) {
    InternetAddress* address =
        list && internet_address_list_length(list) > 0 ? internet_address_list_get_address(list, 0) : nullptr;
    if (!address || !INTERNET_ADDRESS_IS_MAILBOX(address))
        throw std::runtime_error(std::string("The composed e-mail has no ") + header + " address");
    return internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
}

// Connects and logs in with the current configuration's account, composes the message
// (templates and attachment are read only now, after the login), sends it and closes the
// connection with QUIT, whatever happened after the login. A termination signal abandons
// the send; the result file it was sending, if any, stays where it was saved.
template <typename Compose>
void send_mail(const char* operation, Compose compose, const std::filesystem::path& result_file = {}) {
    try {
        const mailing::Settings settings = mailing::load_settings();
        const ordered_json config = VLGuiConfig::get_config();
        const ordered_json no_account;
        const mailing::Account account = mailing::account_from(
            config.is_object() && config.contains("mailing") ? config["mailing"] : no_account, settings.scramble_key);
        mailing::SmtpSession session(account, settings, operation);
        const mailing::MessagePtr message = compose();
        session.send(envelope_address(g_mime_message_get_from(message.get()), "From"),
                     envelope_address(g_mime_message_get_to(message.get()), "To"), mailing::render(*message));
    } catch (const termination::Terminated& ended) {
        SPDLOG_WARN("{}: abandoned, Velorin was asked to end by {}{}", operation,
                    termination::signal_name(ended.signal_number),
                    result_file.empty() ? "" : "; the result file " + result_file.string() + " stays saved");
        throw;
    }
}

} // namespace

void Mailer::send_test_invitation(const ordered_json& config) {
    send_mail("Sending invitation", [&] { return _create_invitation_email(config); });
}

void Mailer::send_test_results(const std::filesystem::path& result_file, const ordered_json& config) {
    send_mail(
        "Sending results", [&] { return _create_result_email(result_file, config); }, result_file);
}

void Mailer::send_report_request(const std::filesystem::path& result_file, const ordered_json& config) {
    send_mail(
        "Asking for report", [&] { return _create_report_request_email(result_file, config); }, result_file);
}
