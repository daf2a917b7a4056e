#include "velorin_gui/outbox.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <set>
#include <stdexcept>

#include <spdlog/spdlog.h>

#include "velorin_core/TestRunner.h"
#include "velorin_core/atomic_file.h"
#include "velorin_core/file_io.h"
#include "velorin_core/json_input.h"
#include "velorin_core/json_text.h"
#include "velorin_store/config.h"
#include "velorin_store/mailing.h"

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace outbox {

namespace {

constexpr const char* ENTRY_EXTENSION = ".json";
// What the results e-mail and the report request show or are addressed with; the rest of
// the record (answers, comment, full patient code) stays inside the encrypted file only.
constexpr const char* MAIL_FIELDS[] = {"clinicien", "clinicien_email", "testdate", "velorin_version", "version"};
// Counted in bytes; a code that is already shorter is kept whole.
constexpr std::size_t SHORT_CODE_LENGTH = 6;

// These words are written to disk under "envoi" and read back by kind_named, so the two functions
// must change together. Changing a word makes entries already on disk unreadable.
const char* kind_name(Kind kind) { return kind == Kind::resultats ? "resultats" : "compte_rendu"; }

Kind kind_named(const std::string& name) {
    if (name == "resultats")
        return Kind::resultats;
    if (name == "compte_rendu")
        return Kind::compte_rendu;
    throw std::runtime_error("unknown kind of e-mail \"" + name + "\"");
}

fs::path results_folder() { return VLGuiConfig::get_datadir() / TestRunner::RESULTS_VELORIN_DIR; }

// The extension is added to the whole name, not swapped in: "a.dat" gives "a.dat.json", so results
// differing only in their extension keep separate entries.
fs::path entry_of(const fs::path& result_file) {
    return folder() / (result_file.filename().string() + ENTRY_EXTENSION);
}

// Results whose message the server accepted during this run, kept in case their entry could
// not be removed: this run does not offer them again. The next start does, while the entry
// stays, and the recipient gets a repeat. A send notes its result on the mail worker while the
// window may list the outbox, hence the lock.
class Accepted {
public:
    void note(const std::string& name) {
        const std::lock_guard<std::mutex> hold(lock);
        names.insert(name);
    }
    bool contains(const std::string& name) const {
        const std::lock_guard<std::mutex> hold(lock);
        return names.contains(name);
    }

private:
    mutable std::mutex lock;
    std::set<std::string> names;
};

Accepted& accepted() {
    static Accepted names;
    return names;
}

// Absent fields are left out rather than stored as null, and a patient code that is not text is
// dropped.
ordered_json mail_fields(const ordered_json& record) {
    ordered_json fields = ordered_json::object();
    if (record.contains("code_patient") && record["code_patient"].is_string())
        fields["code_patient"] = record["code_patient"].get<std::string>().substr(0, SHORT_CODE_LENGTH);
    for (const char* key : MAIL_FIELDS)
        if (record.contains(key))
            fields[key] = record[key];
    return fields;
}

Waiting read_entry(const fs::path& entry) {
    const ordered_json stored = json_input::parse(file_io::read_all(entry, "outbox entry"), "outbox entry", entry);
    // Each contains comes before its [] because reading a missing key of a const JSON object is
    // undefined behaviour.
    if (!stored.is_object() || !stored.contains("envoi") || !stored["envoi"].is_string() ||
        !stored.contains("fichier") || !stored["fichier"].is_string() || !stored.contains("patient") ||
        !stored["patient"].is_object())
        throw std::runtime_error("the outbox entry " + entry.string() + " lacks \"envoi\", \"fichier\" or \"patient\"");
    // Only the last path component counts, so the entry stays valid when the data directory moves.
    const fs::path result_file = results_folder() / fs::path(stored["fichier"].get<std::string>()).filename();
    if (!fs::is_regular_file(result_file))
        throw std::runtime_error("the result file " + result_file.string() + " of the outbox entry " + entry.string() +
                                 " is gone");
    return {kind_named(stored["envoi"].get<std::string>()), result_file, stored["patient"]};
}

// Removes the entry of a result the server has accepted. A failure is logged, not thrown:
// the message has gone, and this run remembers it so as not to send it again.
void forget(const fs::path& result_file) {
    accepted().note(result_file.filename().string());
    std::error_code error;
    fs::remove(entry_of(result_file), error);
    if (error)
        SPDLOG_ERROR("The outbox entry of {} could not be removed although its e-mail has gone: {}; the next "
                     "start offers it again",
                     result_file.filename().string(), error.message());
}

} // namespace

fs::path folder() { return VLGuiConfig::get_datadir() / TestRunner::DATA_VELORIN_DIR / "outbox"; }

void keep(Kind kind, const fs::path& result_file, const ordered_json& record) {
    const fs::path entry = entry_of(result_file);
    // The first entry wins, even when the second call brings another kind or record.
    if (fs::exists(entry))
        return;
    fs::create_directories(folder());
    // Set on every call, because create_directories leaves an existing folder's permissions as
    // they are.
    fs::permissions(folder(), fs::perms::owner_all);
    const ordered_json stored = {
        {"envoi", kind_name(kind)}, {"fichier", result_file.filename().string()}, {"patient", mail_fields(record)}};
    atomic_file::write(entry, json_text::dump_utf8(stored), fs::perms::owner_read | fs::perms::owner_write);
    SPDLOG_INFO("The result {} waits in the outbox until its e-mail has gone", result_file.filename().string());
}

std::vector<Waiting> waiting() {
    std::vector<Waiting> found;
    std::error_code error;
    // Before the first keep there may be no folder; that counts as nothing waiting, not as a
    // failure.
    if (!fs::is_directory(folder(), error))
        return found;
    std::vector<fs::path> entries;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder()))
        if (entry.path().extension() == ENTRY_EXTENSION && entry.is_regular_file())
            entries.push_back(entry.path());
    // Directory iteration has no defined order. The sort compares paths, so the order follows the
    // result files' names, not their modification times.
    std::sort(entries.begin(), entries.end());
    for (const fs::path& entry : entries) {
        // Caught per entry, so that one unreadable entry does not hide the others.
        try {
            Waiting result = read_entry(entry);
            if (!accepted().contains(result.result_file.filename().string()))
                found.push_back(std::move(result));
        } catch (const std::exception& failure) {
            SPDLOG_WARN("Outbox: {}; the entry is left as it is", failure.what());
        }
    }
    return found;
}

void send(const Waiting& result) {
    const std::string name = result.result_file.filename().string();
    // The caller's list may predate an acceptance. Returning normally lets a loop over that list
    // go on to the next result.
    if (accepted().contains(name))
        return;
    SPDLOG_INFO("Outbox: sending {} ({})", name, kind_name(result.kind));
    // The mail speaks the installation's language, as it would have from the end page.
    const ordered_json config = {
        {"type", "patient"}, {"lang", VLGuiConfig::get_config().at("lang")}, {"patient", result.patient}};
    try {
        if (result.kind == Kind::resultats)
            Mailer::send_test_results(result.result_file, config);
        else
            Mailer::send_report_request(result.result_file, config);
    } catch (const std::exception& failure) {
        SPDLOG_WARN("Outbox: {} was not sent and still waits: {}", name, failure.what());
        // Rethrown so the caller learns of the failure; forget is not reached and the entry stays.
        throw;
    }
    SPDLOG_INFO("Outbox: {} sent; it leaves the outbox", name);
    forget(result.result_file);
}

// The existence check only decides whether to log. forget runs either way, so the name is
// remembered for this run even without an entry.
void sent(const fs::path& result_file) {
    std::error_code error;
    if (fs::exists(entry_of(result_file), error))
        SPDLOG_INFO("Outbox: {} has gone from the end page; it leaves the outbox", result_file.filename().string());
    forget(result_file);
}

} // namespace outbox
