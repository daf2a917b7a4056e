/*
 * Gives the mail tests a temporary installation, a way to run programs, and a reader that turns
 * raw messages into plain strings. A TestInstallation redirects the process environment and drops
 * the loaded configuration, so it must exist before the code under test looks up its folders. Its
 * settings file and install_clinician_config use the same test_key, which lets the mailer decode
 * the account. message_config then builds on the configuration in force, while parse_mail copies
 * everything out of GMime before its objects are released.
 */
#include "tests/store/mail_test_support.h"

#include <cstdlib>
#include <stdexcept>

#include "velorin_core/json_text.h"
#include "velorin_store/config.h"

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

namespace mail_test {

namespace {

// Owns one reference and gives it up at the end of the scope, null allowed. Copying is forbidden
// because two owners would release the same reference twice. Use it only for objects the caller
// owns, not for those that GMime getters lend.
template <typename T> struct GObjectPtr {
    explicit GObjectPtr(T* object) : ptr(object) {}
    GObjectPtr(const GObjectPtr&) = delete;
    ~GObjectPtr() {
        if (ptr)
            g_object_unref(ptr);
    }
    T* ptr;
};

// For strings that GLib or GMime hands over to the caller: copies the text, then frees it. Null
// becomes an empty string. A borrowed pointer must not be passed here.
std::string take_gstring(char* text) {
    if (!text)
        return {};
    std::string copy(text);
    g_free(text);
    return copy;
}

std::string mime_type(GMimeObject* part) {
    return take_gstring(g_mime_content_type_get_mime_type(g_mime_object_get_content_type(part)));
}

// The value still belongs to the part, so it is copied and not freed. A missing parameter and an
// empty one both give "".
std::string parameter(GMimeObject* part, const char* name) {
    const char* value = g_mime_object_get_content_type_parameter(part, name);
    return value ? value : "";
}

// Writing the content to a stream undoes the transfer encoding, such as Base64. The byte array
// belongs to the stream, so it is copied before the stream is released, and by length, so that
// zero bytes survive.
std::string decoded_content(GMimePart* part) {
    GObjectPtr<GMimeStream> stream(g_mime_stream_mem_new());
    g_mime_data_wrapper_write_to_stream(g_mime_part_get_content(part), stream.ptr);
    const GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.ptr));
    return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

// The list is borrowed from the message. FALSE leaves names as readable text instead of encoding
// them for a header.
std::string addresses(InternetAddressList* list) {
    return list ? take_gstring(internet_address_list_to_string(list, nullptr, FALSE)) : "";
}

} // namespace

// Input and output go through files rather than pipes, so a program that writes a lot cannot block
// while nobody reads.
ToolRun run_with_input(const std::vector<std::string>& argv, const std::string& input) {
    const test_helpers::TempDir capture;
    test_helpers::write_file(capture / "input", input);
    ToolRun run{};
    {
        // The block ends the process object's life before the output is read, and `capture`
        // outlives both.
        test_support::Launch launch(argv);
        launch.input = capture / "input";
        launch.output = capture / "output";
        ChildProcess process(launch);
        run.exit_code = process.wait(60s);
    }
    run.output = test_helpers::read_file(capture / "output");
    return run;
}

TestInstallation::TestInstallation() {
    const fs::path source_root = VELORIN_SOURCE_ROOT;
    // The core folder is linked because it is only read here. The templates are copied, since
    // write_template overwrites them and would reach the source tree through a link.
    fs::create_directory_symlink(source_root / "velorin_core", folder() / "velorin_core");
    fs::create_directories(gui_dir());
    for (const char* name : {"email_patient.html", "email_clinicien.html", "email_request_report.html"})
        fs::copy_file(source_root / "velorin_gui" / name, gui_dir() / name);
    // The compiled catalogues of the tree the tests were given (the build's): the set-up tool
    // accepts the languages they hold.
    const char* given = std::getenv("VELORIN_ROOT");
    // Kept before the variable is replaced further down, for the destructor to put back.
    given_root_ = given ? given : "";
    if (fs::is_directory(fs::path(given_root_) / "velorin_gui" / "locale"))
        fs::create_directory_symlink(fs::path(given_root_) / "velorin_gui" / "locale", gui_dir() / "locale");
    fs::create_directories(folder() / "home");
    ::setenv("VELORIN_ROOT", folder().c_str(), 1);
    ::setenv("HOME", (folder() / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (folder() / "home" / "data").c_str(), 1);
    // A configuration loaded earlier belongs to another folder, so it is dropped once the
    // environment points here.
    VLGuiConfig::forget_loaded_config();
    write_settings(default_settings(std::nullopt));
}

TestInstallation::~TestInstallation() {
    // Keeps this installation's configuration from reaching the next test.
    VLGuiConfig::forget_loaded_config();
    ::setenv("VELORIN_ROOT", given_root_.c_str(), 1);
}

fs::path TestInstallation::gui_dir() const { return folder() / "velorin_gui"; }

// Follows from the XDG_DATA_HOME set in the constructor. It only builds the path and does not
// create the folder.
fs::path TestInstallation::data_dir() const { return folder() / "home" / "data" / "Velorin"; }

void TestInstallation::write_settings(const ordered_json& settings) const {
    test_helpers::write_file(gui_dir() / "mail_settings.json", settings.dump(2));
}

ordered_json TestInstallation::default_settings(const std::optional<fs::path>& ca_file) const {
    std::string key_hex;
    // Writes two digits per byte, high half first, so 0x05 becomes "05" and the sixteen bytes give
    // 32 digits.
    for (const std::uint8_t byte : test_key) {
        constexpr char digits[] = "0123456789abcdef";
        key_hex += digits[byte >> 4];
        key_hex += digits[byte & 0x0F];
    }
    // Without a certificate file, ca_file is a JSON null, not an empty string.
    return ordered_json{
        {"invitation_sender_address", invitation_sender},
        {"service_results_address", service_results},
        {"mail_scramble_key", key_hex},
        {"connect_timeout_seconds", 5},
        {"overall_timeout_seconds", 30},
        {"ca_file", ca_file ? ordered_json(ca_file->string()) : ordered_json()},
    };
}

void TestInstallation::write_template(const std::string& name, const std::string& text) const {
    test_helpers::write_file(gui_dir() / name, text);
}

void TestInstallation::install_clinician_config(const std::string& server, int port, const std::string& login,
                                                const std::string& password) const {
    // Server, login and password are stored encoded and the port is plain. They decode only while
    // the settings file holds the same key, so a test that writes other settings must keep it.
    VLGuiConfig::set_config(ordered_json{
        {"clinicien", "dr.dupont@cabinet.example"},
        {"limites_age", {13, 65}},
        {"mailing",
         {{"smtp_server", mailing::encode(server, test_key)},
          {"smtp_port", port},
          {"login", mailing::encode(login, test_key)},
          {"pwd", mailing::encode(password, test_key)}}},
        {"lang", "fr"},
        {"type", "clinicien"},
    });
}

// Fills the fields in stages and returns early when the structure is not the expected one. A
// part_count of 0 means the message is not multipart, and the body and attachment fields then stay
// empty.
ParsedMail parse_mail(const std::string& bytes) {
    g_mime_init();
    GObjectPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
    GObjectPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.ptr));
    GObjectPtr<GMimeMessage> message(g_mime_parser_construct_message(parser.ptr, nullptr));
    if (!message.ptr)
        throw std::runtime_error("not a MIME message");
    ParsedMail mail;
    // The getters below return pointers into the message, so each value is copied while `message`
    // is alive, with null turned into "".
    const char* message_id = g_mime_message_get_message_id(message.ptr);
    mail.message_id = message_id ? message_id : "";
    mail.subject = g_mime_message_get_subject(message.ptr) ? g_mime_message_get_subject(message.ptr) : "";
    mail.from = addresses(g_mime_message_get_from(message.ptr));
    mail.to = addresses(g_mime_message_get_to(message.ptr));
    GMimeObject* root = g_mime_message_get_mime_part(message.ptr);
    if (!GMIME_IS_MULTIPART(root))
        return mail;
    GMimeMultipart* parts = GMIME_MULTIPART(root);
    mail.part_count = static_cast<std::size_t>(g_mime_multipart_get_count(parts));
    // Only a message of exactly two parts is read further, with the body first and the attachment
    // second. With three parts, say, the caller sees the count and empty part fields.
    if (mail.part_count != 2)
        return mail;
    GMimeObject* body = g_mime_multipart_get_part(parts, 0);
    mail.body_type = mime_type(body);
    mail.body_charset = parameter(body, "charset");
    mail.body = decoded_content(GMIME_PART(body));
    GMimeObject* attachment = g_mime_multipart_get_part(parts, 1);
    mail.attachment_type = mime_type(attachment);
    mail.attachment_charset = parameter(attachment, "charset");
    const char* disposition = g_mime_object_get_disposition(attachment);
    mail.attachment_disposition = disposition ? disposition : "";
    const char* file_name = g_mime_part_get_filename(GMIME_PART(attachment));
    mail.attachment_name = file_name ? file_name : "";
    mail.attachment_bytes = decoded_content(GMIME_PART(attachment));
    return mail;
}

std::string unbase64(const std::string& text) {
    gsize length = 0;
    guchar* bytes = g_base64_decode(text.c_str(), &length);
    // Copied by length because decoded bytes may contain zeros, then freed as GLib requires.
    std::string copy(reinterpret_cast<const char*>(bytes), length);
    g_free(bytes);
    return copy;
}

std::string without_carriage_returns(std::string text) {
    // Removes each carriage return, including one that is not followed by a line feed.
    std::erase(text, '\r');
    return text;
}

// Fixed values, so results can be compared exactly. The remark has accents, a dash and French
// quotation marks to carry text beyond ASCII through the mail, and `note` is a number, not a
// string.
ordered_json saved_patient() {
    return ordered_json{
        {"clinicien", "dr.dupont@cabinet.example"},
        {"clinicien_email", "dr.dupont@cabinet.example"},
        {"velorin_version", "1.0.0 (build 2024-05-01)"},
        {"date_naissance", "4/1987"},
        {"sexe", "Femme"},
        {"mode", "distanciel"},
        {"version", "expert-v1"},
        {"code_patient", "A1B2C3D4E5F60718293A4B5C6D7E8F90A1B2C3D4E5F60718293A4B5C6D7E8F90"},
        {"testdate", "2024-05-02-1430"},
        {"id", "0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0"},
        {"remarquesformulaire", "Patiente gauchère, lunettes — « vue corrigée »"},
        {"note", 4},
    };
}

ordered_json message_config(const ordered_json& patient) {
    // Works on a copy, so the loaded configuration stays as it was. A test needs
    // install_clinician_config first if the message is to carry its mail account; only the type
    // and the patient are replaced here.
    ordered_json config = VLGuiConfig::get_config();
    config["type"] = "patient";
    config["patient"] = patient;
    return config;
}

} // namespace mail_test
