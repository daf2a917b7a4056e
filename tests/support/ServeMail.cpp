/*
 * Builds the request mail that a test sends in, and turns the SMTP server's events back into plain
 * structs for the test to check. On the way out, the program's own Mailer composes the message and
 * only its Message-ID or From is replaced before rendering. On the way back, each event's base64
 * data is parsed as MIME, the headers are copied, and a walk over the parts fills in the body and
 * the PDF.
 */
#include "tests/support/ServeMail.h"

#include <stdexcept>

#include <botan/base64.h>

#include "velorin_store/mailing.h"

// Has to stand before the first adopt of a GMimeParser, which would otherwise instantiate the
// general template.
template <> struct owner::Release<GMimeParser> : owner::Unref {};

using nlohmann::ordered_json;

namespace serve_test {

namespace {

std::string part_bytes(GMimePart* part) {
    auto stream = owner::adopt(g_mime_stream_mem_new());
    // Writing the content undoes the transfer encoding, so a base64 attachment comes out as its
    // original bytes; text keeps its charset.
    g_mime_data_wrapper_write_to_stream(g_mime_part_get_content(part), stream.get());
    const GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get()));
    // The array belongs to the stream, so the bytes are copied before it goes; the explicit length
    // keeps zero bytes inside a PDF.
    return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

void read_part(GMimeObject*, GMimeObject* part, gpointer data) {
    auto& report = *static_cast<ReceivedReport*>(data);
    // The walk also visits multipart containers, which have no content of their own.
    if (!GMIME_IS_PART(part))
        return;
    GMimeContentType* type = g_mime_object_get_content_type(part);
    if (g_mime_content_type_is_type(type, "application", "pdf")) {
        report.pdf_name = g_mime_part_get_filename(GMIME_PART(part));
        report.pdf = part_bytes(GMIME_PART(part));
    } else if (g_mime_content_type_is_type(type, "text", "plain")) {
        report.body = part_bytes(GMIME_PART(part));
    }
}

std::string header(GMimeMessage* message, const char* name) {
    const char* value = g_mime_object_get_header(GMIME_OBJECT(message), name);
    // An absent header and an empty one both read as "".
    return value ? value : "";
}

} // namespace

std::string report_request(const std::filesystem::path& result_file, const ordered_json& record,
                           const std::optional<std::string>& message_id, const std::optional<std::string>& from) {
    const ordered_json config = {{"type", "patient"}, {"lang", "fr"}, {"patient", record}};
    const mailing::MessagePtr message = Mailer::_create_report_request_email(result_file, config);
    if (message_id)
        g_mime_message_set_message_id(message.get(), message_id->c_str());
    if (from) {
        // Adding a mailbox appends to the list, so without clearing it the message would have two
        // senders.
        internet_address_list_clear(g_mime_message_get_from(message.get()));
        g_mime_message_add_mailbox(message.get(), GMIME_ADDRESS_TYPE_FROM, nullptr, from->c_str());
    }
    return mailing::render(*message);
}

std::vector<ReceivedReport> reports(const std::vector<nlohmann::json>& message_events) {
    std::vector<ReceivedReport> found;
    for (const nlohmann::json& event : message_events) {
        const auto decoded = Botan::base64_decode(event.at("data").get<std::string>());
        auto stream = owner::adopt(
            g_mime_stream_mem_new_with_buffer(reinterpret_cast<const char*>(decoded.data()), decoded.size()));
        auto parser = owner::adopt(g_mime_parser_new_with_stream(stream.get()));
        const mailing::MessagePtr message = owner::adopt(g_mime_parser_construct_message(parser.get(), nullptr));
        if (!message)
            throw std::runtime_error("the SMTP server received a message that is not MIME");
        ReceivedReport report;
        // Taken from the SMTP envelope, not the To header, so a test can compare the two; only the
        // first recipient is kept.
        report.envelope_to = event.at("rcpt_tos").at(0).get<std::string>();
        report.to = header(message.get(), "To");
        report.message_id = header(message.get(), "Message-Id");
        report.in_reply_to = header(message.get(), "In-Reply-To");
        report.subject = g_mime_message_get_subject(message.get()) ? g_mime_message_get_subject(message.get()) : "";
        // Parts that are not found leave their fields empty; of several parts of the same type,
        // the last one wins.
        g_mime_message_foreach(message.get(), read_part, &report);
        found.push_back(std::move(report));
    }
    return found;
}

} // namespace serve_test
