// Composition of the three e-mails: templates filled from the patient record, headers,
// and the attachment, assembled as one GMime message.

#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velorin_core/file_io.h"
#include "velorin_core/json_text.h"
#include "velorin_core/paths.h"
#include "velorin_store/mailing.h"
#include "velorin_store/mailing_settings.h"
#include "velorin_store/translation.h"

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace mailing {

namespace {

// Counted in characters, not bytes, by short_patient_code; it sets the length of the code shown in
// the bodies and in the invitation's attachment name.
constexpr std::size_t short_code_length = 6;

// The name and content are held in memory, so whoever builds one has already read or serialised
// the content. Both kinds travel as Base64; the flag decides the content type and, with it, the
// charset label.
struct Attachment {
    std::string name;
    std::string bytes;
    bool is_text; // text/plain in UTF-8, otherwise application/octet-stream
};

// Everything compose needs, as plain strings, so that it reads no settings, record or file itself.
// The callers fill it with designated initialisers, which C++ requires in declaration order and
// evaluates in that order: moving a field here means moving it in all three callers, and it
// changes which failure is raised first.
struct Composition {
    std::string subject;
    std::string from;
    std::string to;
    std::string html;
    Attachment attachment;
    std::string message_id; // without its angle brackets; empty: a new one for this message
};

// The Message-ID, without its angle brackets, of every try of a mail that carries
// `result_file` (why: see Mailer): `kind`, ".", the file's name, "@velorin.invalid". Letters,
// digits, "-" and "_" stand as they are, and so does a "." that is neither the name's first
// nor its last character nor follows another "."; every other byte, "=" included, becomes
// "=" and two upper-case hexadecimal digits. The id is thereby a dot-atom whatever the
// clinician's code put into the name, and two names give two ids.
std::string result_message_id(const char* kind, const fs::path& result_file) {
    // The folder does not enter the id: a file moved elsewhere keeps its id, and two files of the
    // same name in different folders share one.
    const std::string name = result_file.filename().string();
    // Explicit ranges rather than std::isalnum, whose answer depends on the locale and which is
    // undefined for negative char values.
    const auto plain = [](char byte) {
        return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
               byte == '-' || byte == '_';
    };
    constexpr char hex[] = "0123456789ABCDEF";
    std::string id = std::string(kind) + ".";
    for (std::size_t i = 0; i < name.size(); ++i) {
        // The neighbours are looked up in the original name, not in the escaped output. "a..b."
        // keeps its first dot, escapes the second because it follows a dot and the last because
        // nothing comes after it, which gives "a.=2Eb=2E". A leading dot is escaped too, since it
        // would otherwise touch the dot that ends the kind.
        const bool dot_between = name[i] == '.' && i > 0 && name[i - 1] != '.' && i + 1 < name.size();
        if (plain(name[i]) || dot_between) {
            id += name[i];
            continue;
        }
        // Where char is signed, a byte such as 0xC3 is negative and the shift would index before
        // the table. As unsigned it gives hex[12] and hex[3], so "=C3".
        const auto byte = static_cast<unsigned char>(name[i]);
        id += '=';
        id += hex[byte >> 4];
        id += hex[byte & 0x0F];
    }
    return id + "@velorin.invalid";
}

// Reads one field for a template or header. A missing key, or a record that is not an object,
// throws here instead of leaving a gap in the mail; an empty string passes. A value that is not a
// string is given as its JSON text: 3 becomes "3", null becomes "null".
std::string record_text(const ordered_json& patient, const char* key) {
    if (!patient.is_object() || !patient.contains(key))
        throw std::runtime_error(std::string("The patient record has no \"") + key + "\", which the e-mail needs");
    // The check above must come first: on a const object, operator[] with an absent key is
    // undefined behaviour rather than an insertion.
    const ordered_json& value = patient[key];
    return value.is_string() ? value.get<std::string>() : value.dump();
}

// The first characters (not bytes) of the patient code, as the form shows them.
std::string short_patient_code(const ordered_json& patient) {
    const std::string code = record_text(patient, "code_patient");
    std::size_t end = 0;
    // Each pass takes one lead byte, then the UTF-8 continuation bytes (binary 10xxxxxx) behind
    // it, so a character is never cut in half. For "éa12345", é takes two bytes and the result is
    // "éa1234": six characters, seven bytes. A shorter code is returned whole.
    for (std::size_t characters = 0; end < code.size() && characters < short_code_length; ++characters) {
        ++end;
        while (end < code.size() && (static_cast<unsigned char>(code[end]) & 0xC0) == 0x80)
            ++end;
    }
    return code.substr(0, end);
}

// Serves as the recipient of the invitation and the results and as the sender of the report
// request. The check comes before the address enters a header, from which send_mail later takes
// the SMTP envelope address.
std::string clinician_address(const ordered_json& patient) {
    const std::string address = record_text(patient, "clinicien_email");
    if (!is_plain_address(address))
        throw std::runtime_error("The clinician's e-mail address \"" + address + "\" is not a valid e-mail address");
    return address;
}

// The recipient's language: the configuration's, as the interface shows it.
std::string language_of(const ordered_json& config) {
    // There is no fallback to the "fr" default of the body functions: a configuration without a
    // text under "lang" stops the composition.
    if (!config.is_object() || !config.contains("lang") || !config["lang"].is_string())
        throw std::runtime_error("The message configuration names no language (\"lang\")");
    return config["lang"].get<std::string>();
}

// The result refers into `config`, which must outlive it. Whether the patient value is an object
// is left to record_text.
const ordered_json& patient_of(const ordered_json& config) {
    if (!config.is_object() || !config.contains("patient"))
        throw std::runtime_error("The message configuration holds no patient record");
    return config["patient"];
}

// Every occurrence of each placeholder, placeholder after placeholder in the given order:
// "$VERSIONVL" must come before "$VERSION", which is its beginning.
std::string fill_template(const fs::path& file, const std::vector<std::pair<std::string, std::string>>& values) {
    std::string text = file_io::read_all(file, "e-mail template");
    // The message says its text is UTF-8; a template that is not would arrive garbled.
    if (!json_text::is_utf8(text))
        throw std::runtime_error("The e-mail template " + file.string() + " is not UTF-8 text");
    for (const auto& [placeholder, value] : values) {
        // The search resumes behind the inserted value, so a value that contains its own
        // placeholder is not expanded again, which would never end.
        for (std::size_t at = text.find(placeholder); at != std::string::npos;
             at = text.find(placeholder, at + value.size()))
            text.replace(at, placeholder.size(), value);
    }
    return text;
}

std::string result_file_bytes(const fs::path& result_file) { return file_io::read_all(result_file, "result file"); }

owner::Owned<GMimeObject> html_part(const std::string& html) {
    auto part = part_with_bytes("text", "html", html);
    // Mostly ASCII markup: quoted-printable keeps it readable and its lines within SMTP's limit.
    g_mime_part_set_content_encoding(part.get(), GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE);
    // release() gives up the reference and adopt() takes it over under the base type, so the count
    // stays at one. Passing get() instead would leave two owners of a single reference.
    return owner::adopt(GMIME_OBJECT(part.release()));
}

owner::Owned<GMimeObject> attachment_part(const Attachment& attachment) {
    auto part = attachment.is_text ? part_with_bytes("text", "plain", attachment.bytes)
                                   : part_with_bytes("application", "octet-stream", attachment.bytes);
    g_mime_object_set_disposition(GMIME_OBJECT(part.get()), GMIME_DISPOSITION_ATTACHMENT);
    g_mime_part_set_filename(part.get(), attachment.name.c_str());
    // Base64 keeps any bytes, and the one-line JSON text, within SMTP's line limit.
    g_mime_part_set_content_encoding(part.get(), GMIME_CONTENT_ENCODING_BASE64);
    return owner::adopt(GMIME_OBJECT(part.release()));
}

// Builds the message from the outside in. GMime takes its own reference to whatever is added, so
// the local owners can let go at the end of the scope and the returned message keeps the whole
// tree alive.
MessagePtr compose(const Composition& composition) {
    // GMime must be initialised before its first object is made.
    init_gmime();
    MessagePtr message = owned(g_mime_message_new(TRUE));
    // One bare mailbox each for From and To, without a display name: send_mail reads the first
    // address of both lists back as the envelope.
    g_mime_message_add_mailbox(message.get(), GMIME_ADDRESS_TYPE_FROM, nullptr, composition.from.c_str());
    g_mime_message_add_mailbox(message.get(), GMIME_ADDRESS_TYPE_TO, nullptr, composition.to.c_str());
    g_mime_message_set_subject(message.get(), composition.subject.c_str(), "utf-8");

    const owner::Owned<GDateTime> now = owner::adopt(g_date_time_new_now_local());
    g_mime_message_set_date(message.get(), now.get());
    if (composition.message_id.empty()) {
        const owner::Text id = owner::adopt_text(g_mime_utils_generate_message_id("velorin.invalid"));
        g_mime_message_set_message_id(message.get(), id.get());
    } else {
        g_mime_message_set_message_id(message.get(), composition.message_id.c_str());
    }

    auto mixed = owned(g_mime_multipart_new_with_subtype("mixed"));
    // The HTML goes first because the order of parts in multipart/mixed is the order of display.
    // The temporary owner lasts until the call ends, by when the multipart holds its own
    // reference.
    g_mime_multipart_add(mixed.get(), html_part(composition.html).get());
    g_mime_multipart_add(mixed.get(), attachment_part(composition.attachment).get());
    g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(mixed.get()));
    return message;
}

} // namespace

void init_gmime() {
    // Threads that arrive while the first is still initialising wait in call_once until it is
    // done, so none goes on with GMime half set up.
    static std::once_flag initialised;
    std::call_once(initialised, [] { g_mime_init(); });
}

owner::Owned<GMimePart> part_with_bytes(const char* type, const char* subtype, const std::string& bytes) {
    auto part = owned(g_mime_part_new_with_type(type, subtype));
    // The memory stream copies the buffer, so `bytes` need not outlive the part.
    auto stream = owned(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
    // The default encoding declares the content as not yet encoded. The transfer encoding that
    // html_part or attachment_part sets afterwards is applied when the message is written out.
    auto content = owned(g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
    g_mime_part_set_content(part.get(), content.get());
    if (std::string_view(type) == "text")
        g_mime_object_set_content_type_parameter(GMIME_OBJECT(part.get()), "charset", "utf-8");
    return part;
}

std::string render(GMimeMessage& message) {
    init_gmime();
    const owner::Owned<GMimeFormatOptions> options = owner::adopt(g_mime_format_options_new());
    g_mime_format_options_set_newline_format(options.get(), GMIME_NEWLINE_FORMAT_DOS);
    auto stream = owned(g_mime_stream_mem_new());
    if (g_mime_object_write_to_stream(GMIME_OBJECT(&message), options.get(), stream.get()) < 0)
        throw std::runtime_error("Cannot render the e-mail");
    const GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get()));
    // The array belongs to the stream and goes with it, hence the copy. It is taken by length, as
    // the array is not a terminated string.
    return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

} // namespace mailing

using mailing::Composition;

std::string Mailer::email_message(const ordered_json& patient, const std::string& lang) {
    return mailing::fill_template(mailing::template_file("email_patient.html", lang),
                                  {
                                      {"$CLINICIEN_NAME", mailing::record_text(patient, "clinicien")},
                                      {"$CODE_PATIENT", mailing::short_patient_code(patient)},
                                      {"$INSTALLATION_VELORIN", mailing::load_settings().installation_command},
                                  });
}

std::string Mailer::clinicien_email_message(const ordered_json& patient, const std::string& lang) {
    return mailing::fill_template(mailing::template_file("email_clinicien.html", lang),
                                  {
                                      {"$CODE_PATIENT", mailing::short_patient_code(patient)},
                                      {"$HEURE_PASSATION", mailing::record_text(patient, "testdate")},
                                  });
}

// The order of the last two pairs matters: with "$VERSION" first and a value of "2", "$VERSIONVL"
// would turn into "2VL" and its own value would never be placed.
std::string Mailer::request_report_email_message(const ordered_json& patient) {
    return mailing::fill_template(paths::gui_dir() / "email_request_report.html",
                                  {
                                      {"$CODE_PATIENT", mailing::short_patient_code(patient)},
                                      {"$HEURE_PASSATION", mailing::record_text(patient, "testdate")},
                                      {"$CODE_CLINICIEN", mailing::record_text(patient, "clinicien")},
                                      {"$VERSIONVL", mailing::record_text(patient, "velorin_version")},
                                      {"$VERSION", mailing::record_text(patient, "version")},
                                  });
}

mailing::MessagePtr Mailer::_create_invitation_email(const ordered_json& config) {
    const mailing::Settings settings = mailing::load_settings();
    const ordered_json& patient = mailing::patient_of(config);
    // The attachment is the whole configuration as JSON, not just the patient. For the code
    // "AB12CD34" it is named "velorin_AB12CD.velorin_config".
    return mailing::compose(Composition{
        .subject = translation::tr("Velorin : votre fichier de configuration pour le test à domicile"),
        .from = settings.invitation_sender_address,
        .to = mailing::clinician_address(patient),
        .html = email_message(patient, mailing::language_of(config)),
        .attachment = {.name = "velorin_" + mailing::short_patient_code(patient) + ".velorin_config",
                       .bytes = json_text::dump_utf8(config),
                       .is_text = true},
        .message_id = {}, // an invitation is new each time
    });
}

mailing::MessagePtr Mailer::_create_result_email(const fs::path& result_file, const ordered_json& config) {
    const mailing::Settings settings = mailing::load_settings();
    const ordered_json& patient = mailing::patient_of(config);
    // The fields are evaluated from top to bottom, so a bad address, language or template throws
    // before the result file is read.
    return mailing::compose(Composition{
        .subject = translation::tr("Velorin reception data patient"),
        .from = settings.service_results_address,
        .to = mailing::clinician_address(patient),
        .html = clinicien_email_message(patient, mailing::language_of(config)),
        .attachment = {.name = result_file.filename().string(),
                       .bytes = mailing::result_file_bytes(result_file),
                       .is_text = false},
        .message_id = mailing::result_message_id("results", result_file),
    });
}

// The direction is the reverse of the results mail: the clinician is the sender and the service
// receives. The "report-request" prefix keeps the Message-ID apart from that of the results mail
// for the same file, which a recipient could otherwise take for a repeat.
mailing::MessagePtr Mailer::_create_report_request_email(const fs::path& result_file, const ordered_json& config) {
    const mailing::Settings settings = mailing::load_settings();
    const ordered_json& patient = mailing::patient_of(config);
    return mailing::compose(Composition{
        .subject = "Velorin demande de rapport",
        .from = mailing::clinician_address(patient),
        .to = settings.service_results_address,
        .html = request_report_email_message(patient),
        .attachment = {.name = result_file.filename().string(),
                       .bytes = mailing::result_file_bytes(result_file),
                       .is_text = false},
        .message_id = mailing::result_message_id("report-request", result_file),
    });
}
