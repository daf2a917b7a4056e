/*
 * Reads a request e-mail into its message id, sender and named attachments, and builds the e-mail
 * that answers it with a PDF report attached. Reading parses the bytes with GMime and walks the
 * parts of the message; composing puts a text part and the PDF into one multipart message and
 * renders it. The request's id links the two, as it goes into the reply's threading headers and
 * can be hashed into the reply's own id. GMime objects are held in owning handles, and both
 * directions initialise the library first.
 */
#include "tools/service/report_mail.h"

#include <stdexcept>

#include <botan/hash.h>
#include <botan/hex.h>

#include "velorin_store/mailing.h"

// Lets the owning handles hold a parser and release it by dropping its reference. The
// specialisation has to stand before the first use of such a handle, in read_request.
template <> struct owner::Release<GMimeParser> : owner::Unref {};

namespace serve {

namespace {

using mailing::init_gmime;
using mailing::owned;

// Returns the part's bytes with the transfer encoding, such as base64, undone. The byte array
// belongs to the memory stream, so it is copied into the string before the stream is released.
std::string content_of(GMimePart* part) {
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    if (!content)
        return "";
    auto stream = owned(g_mime_stream_mem_new());
    if (g_mime_data_wrapper_write_to_stream(content, stream.get()) < 0)
        throw std::runtime_error("Cannot decode an attachment of the e-mail");
    const GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get()));
    return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

// Called by GMime for the parts of the message; data must be the vector of attachments. Containers
// and parts without a file name, as the text of a message usually is, are skipped.
void collect_attachment(GMimeObject*, GMimeObject* part, gpointer data) {
    if (!GMIME_IS_PART(part))
        return;
    const char* name = g_mime_part_get_filename(GMIME_PART(part));
    if (!name || !*name)
        return;
    std::string base = name;
    // Keeps what follows the last separator of either kind: "results\a.json" and "results/a.json"
    // both give "a.json".
    if (const auto slash = base.find_last_of("/\\"); slash != std::string::npos)
        base.erase(0, slash + 1);
    static_cast<std::vector<Attachment>*>(data)->push_back({base, content_of(GMIME_PART(part))});
}

// mailing::part_with_bytes, sent in `encoding`.
owner::Owned<GMimeObject> part_with_bytes(const char* type, const char* subtype, const std::string& bytes,
                                          GMimeContentEncoding encoding) {
    auto part = mailing::part_with_bytes(type, subtype, bytes);
    g_mime_part_set_content_encoding(part.get(), encoding);
    // release gives up the first handle's reference and adopt takes it over under the base type,
    // so it is dropped once and not twice.
    return owner::adopt(GMIME_OBJECT(part.release()));
}

} // namespace

Request read_request(const std::string& message) {
    init_gmime();
    auto stream = owned(g_mime_stream_mem_new_with_buffer(message.data(), message.size()));
    auto parser = owned(g_mime_parser_new_with_stream(stream.get()));
    const mailing::MessagePtr parsed = owner::adopt(g_mime_parser_construct_message(parser.get(), nullptr));
    if (!parsed)
        throw std::runtime_error("The message is not a MIME message");
    Request request;
    if (const char* id = g_mime_message_get_message_id(parsed.get()))
        request.message_id = id;
    InternetAddressList* from = g_mime_message_get_from(parsed.get());
    // Only the first From address is used. If it is a group and not a mailbox, or there is none,
    // the sender stays empty.
    if (from && internet_address_list_length(from) > 0) {
        InternetAddress* address = internet_address_list_get_address(from, 0);
        if (INTERNET_ADDRESS_IS_MAILBOX(address))
            request.sender = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
    }
    g_mime_message_foreach(parsed.get(), collect_attachment, &request.attachments);
    return request;
}

std::string report_message_id(const std::string& request_id, const std::string& file_name) {
    const auto sha256 = Botan::HashFunction::create_or_throw("SHA-256");
    sha256->update(request_id);
    // The zero byte marks where the id ends: without it "ab" with "c" and "a" with "bc" would hash
    // alike. The same request and file name give the same id each time.
    sha256->update(static_cast<std::uint8_t>(0));
    sha256->update(file_name);
    return "report." + Botan::hex_encode(sha256->final(), false).substr(0, 40) + "@velorin.invalid";
}

std::string compose_reply(const Reply& reply) {
    init_gmime();
    mailing::MessagePtr message = owned(g_mime_message_new(TRUE));
    g_mime_message_add_mailbox(message.get(), GMIME_ADDRESS_TYPE_FROM, nullptr, reply.from.c_str());
    g_mime_message_add_mailbox(message.get(), GMIME_ADDRESS_TYPE_TO, nullptr, reply.to.c_str());
    g_mime_message_set_subject(message.get(), reply.subject.c_str(), "utf-8");
    const owner::Owned<GDateTime> now = owner::adopt(g_date_time_new_now_local());
    g_mime_message_set_date(message.get(), now.get());
    g_mime_message_set_message_id(message.get(), reply.message_id.c_str());
    if (!reply.request_id.empty()) {
        // GMime gives the id without angle brackets, and a header set as plain text needs them
        // written out.
        const std::string reference = "<" + reply.request_id + ">";
        g_mime_object_set_header(GMIME_OBJECT(message.get()), "In-Reply-To", reference.c_str(), nullptr);
        g_mime_object_set_header(GMIME_OBJECT(message.get()), "References", reference.c_str(), nullptr);
    }
    auto mixed = owned(g_mime_multipart_new_with_subtype("mixed"));
    // The text goes in first, so that mail programs show it ahead of the attachment. The multipart
    // takes its own reference, so the temporary handle may end here.
    g_mime_multipart_add(mixed.get(),
                         part_with_bytes("text", "plain", reply.body, GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE).get());
    auto pdf = part_with_bytes("application", "pdf", reply.pdf, GMIME_CONTENT_ENCODING_BASE64);
    g_mime_object_set_disposition(pdf.get(), GMIME_DISPOSITION_ATTACHMENT);
    g_mime_part_set_filename(GMIME_PART(pdf.get()), reply.pdf_name.c_str());
    g_mime_multipart_add(mixed.get(), pdf.get());
    g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(mixed.get()));
    return mailing::render(*message);
}

} // namespace serve
