/*
 * Polls a mailbox for encrypted result files, stores them in the database and mails a report for
 * them until a termination signal comes. run() loops over Service::poll(), and each message goes
 * through handle(), handle_attachment() and answer(), from the claim to the mailed report. Two
 * connections share the work: claims_ keeps the message's transaction open, while results and
 * mailed reports are recorded through work_ and so survive a claim that is given back. A fault in
 * the file itself becomes a note on the message; a database or server failure climbs to poll(),
 * which drops both connections, and run() tries again after the interval.
 */
#include "tools/service/serve.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <map>
#include <mutex>

#include <unistd.h>

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "tools/service/imap_mailbox.h"
#include "tools/service/report.h"
#include "tools/service/report_mail.h"
#include "tools/service/result_reader.h"
#include "tools/service/result_store.h"
#include "tools/service/serve_config.h"
#include "velorin_core/json_input.h"
#include "velorin_core/paths.h"
#include "velorin_core/termination.h"
#include "velorin_store/log_sink.h"
#include "velorin_store/mailing_settings.h"
#include "velorin_store/mailing_transport.h"

using nlohmann::ordered_json;
using result_store::MessageKey;
using result_store::MessageState;

namespace serve {

namespace {

// The test seam of the crash tests: VELORIN_SERVE_KILL_AT names the step after which the
// process kills itself, as a power cut or `kill -9` would.
void fault_point(const char* step) {
    // Static, so the environment is read at the first call only. Unset, the pointer is null and no
    // step kills; with "stored", the process dies once a result is in the database and before its
    // report is mailed.
    static const char* const chosen = std::getenv("VELORIN_SERVE_KILL_AT");
    if (chosen && std::string_view(chosen) == step)
        ::kill(::getpid(), SIGKILL);
}

// A termination signal ends the exchange under way and the wait between polls.
class TerminationSignals {
public:
    TerminationSignals()
        : signals_([this] {
              // Taken before the notification, so that a waiter that has just found no request
              // is already waiting when it comes.
              { const std::lock_guard lock(mutex_); }
              // Needed besides the notification: a main thread busy in a mail exchange is not
              // waiting on woken_, and would notice the signal only when that exchange ended.
              mailing::interrupt_exchanges();
              woken_.notify_all();
          }) {}

    // Waits `interval`, or less when a termination signal comes; true when one came.
    bool wait_for(std::chrono::seconds interval) {
        std::unique_lock lock(mutex_);
        // The predicate is tested before sleeping, so a request that came earlier returns at once,
        // and again at each wake-up, so a spurious one does not cut the interval short. On timeout
        // its value is returned, false when no signal came.
        return woken_.wait_for(lock, interval, [] { return termination::requested() != 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable woken_;
    termination::SignalThread signals_; // last: its thread uses the members above
};

void log_to_standard_error() {
    auto logger =
        std::make_shared<spdlog::logger>("velorin-service", std::make_shared<spdlog::sinks::stderr_sink_mt>());
    logger->set_formatter(std::make_unique<log_sink::EntryFormatter>());
    logger->set_level(spdlog::level::info);
    // The same level as the threshold above, so an entry that is written is also flushed; a
    // process killed right after leaves none in the buffer.
    logger->flush_on(spdlog::level::info);
    spdlog::set_default_logger(std::move(logger));
}

std::string lower(std::string text) {
    // The lambda takes an unsigned char because std::tolower is undefined for negative values,
    // which a byte above 0x7F would be where char is signed.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// A missing key, a null and a value of another type all give the empty text, so callers have one
// case to test and no exception to catch.
std::string text_or_empty(const ordered_json& record, const char* key) {
    const auto found = record.find(key);
    return found != record.end() && found->is_string() ? found->get<std::string>() : "";
}

// The first six characters of the patient code, as the clinic's program shows it.
std::string short_code(const ordered_json& record) {
    const std::string code = text_or_empty(record, "code_patient");
    std::size_t end = 0;
    for (int characters = 0; end < code.size() && characters < 6; ++characters) {
        ++end;
        // Takes the continuation bytes (10xxxxxx) of a UTF-8 character along with its first byte,
        // so the cut never splits one. "É123456" gives "É12345", seven bytes for six characters; a
        // shorter code comes back whole.
        while (end < code.size() && (static_cast<unsigned char>(code[end]) & 0xC0) == 0x80)
            ++end;
    }
    return code.substr(0, end);
}

// What became of one attachment of a message.
struct Handled {
    bool result = false; // a readable result file, stored or stored already
    std::string note;
};

// Holds what outlasts a poll: the key, the catalogues and the two connections. The configuration
// is kept by reference and must outlive the object. The constructor opens no connection; the first
// poll does.
class Service {
public:
    explicit Service(const Config& config)
        : config_(config), key_(result_reader::load_private_key(config.private_key)),
          vocabulary_(record_values::interface_locale_dir()), french_(report::open_catalogue("fr")),
          french_texts_(french_) {
        for (const std::string& lang : MessageCatalogue::languages(report::locale_dir(), report::CATALOGUE_DOMAIN))
            catalogues_.emplace(lang, report::open_catalogue(lang));
        const auto interface_dir = record_values::interface_locale_dir();
        // Only languages that also have a report catalogue are kept, so a language that
        // language_of() finds here can be looked up in catalogues_.
        for (const std::string& lang : MessageCatalogue::languages(interface_dir, "velorin-glade"))
            if (catalogues_.contains(lang))
                interface_catalogues_.emplace(lang, MessageCatalogue::open(interface_dir, "velorin-glade", lang));
    }

    // One poll: every message of the inbox, oldest first; returns how many this process took. A
    // failure that would fail the next messages too (the database or a server gone) ends the
    // poll, and the connections are made anew for the next.
    std::size_t poll() {
        try {
            return poll_inbox();
        } catch (...) {
            // An open claim ends with its connection, so the message is free for another process
            // at once. The empty optionals make the next poll_inbox() connect again.
            claims_.reset();
            work_.reset();
            throw;
        }
    }

private:
    std::size_t poll_inbox() {
        // The two connections are replaced together even when only one is lost, and the schema is
        // checked at each new pair, so a service that starts before its database is ready needs no
        // separate set-up.
        if (!claims_ || !claims_->usable() || !work_ || !work_->usable()) {
            claims_.emplace(config_.database);
            work_.emplace(config_.database);
            result_store::create_schema(*work_);
        }
        ImapMailbox mailbox(config_);
        if (!folders_ready_) {
            mailbox.ensure_folder(config_.mailbox.done_folder);
            mailbox.ensure_folder(config_.mailbox.rejected_folder);
            // Set only after both calls have returned: if the second folder fails, both are asked
            // for again at the next poll.
            folders_ready_ = true;
        }
        // An IMAP UID identifies a message only together with the folder's UIDVALIDITY. With both
        // in the key, a folder the server has renumbered does not match new messages with the rows
        // of old ones.
        const std::uint64_t validity = mailbox.uid_validity();
        std::size_t taken = 0;
        for (const std::uint64_t uid : mailbox.uids()) {
            // Tested between messages, so those not yet begun stay in the inbox without a claim.
            if (termination::requested())
                break;
            const MessageKey key{config_.mailbox.inbox, validity, uid};
            try {
                // A message held by another process or no longer there does not count. A total
                // above zero makes run() poll again without waiting.
                taken += handle(mailbox, *claims_, *work_, key) ? 1 : 0;
            } catch (...) {
                // Must come before the rethrow and must not throw itself, or the first error would
                // be lost. The messages after this one wait for the next poll.
                give_back_claim();
                throw;
            }
        }
        return taken;
    }

    // After a failure, which goes on to the log: the claim's transaction ends, if its
    // connection still stands.
    void give_back_claim() noexcept {
        try {
            result_store::release(*claims_);
        } catch (const std::exception&) {
            // If the release fails, the connection cannot be relied on to end the transaction;
            // closing it lets the row go.
            claims_.reset();
        }
    }

private:
    // Whether this process took the message (another may hold it).
    bool handle(ImapMailbox& mailbox, pg::Connection& claims, pg::Connection& work, const MessageKey& key) {
        const auto state = result_store::claim(claims, key);
        if (!state)
            return false;
        if (*state != MessageState::waiting) {
            // Marked in the database, yet still in the inbox: the server lost the move.
            mailbox.move(key.uid, folder_of(*state));
            // The row holds its final state already, so the claim ends without a new mark.
            result_store::release(claims);
            return true;
        }
        fault_point("taken");
        const auto message = mailbox.fetch(key.uid);
        // With no message to read, nothing is recorded: the row keeps its state and the message
        // counts as not taken.
        if (!message) {
            result_store::release(claims);
            return false;
        }
        Request request;
        std::vector<std::string> notes;
        bool any_result = false;
        try {
            request = read_request(*message);
        } catch (const std::runtime_error& e) {
            // Not rethrown, since the same message would fail at each poll and hold up those
            // behind it. The request stays empty, no attachment is handled, and the message ends
            // up rejected with this note as its reason.
            notes.push_back(e.what());
        }
        const std::string name =
            "message " + std::to_string(key.uid) + (request.message_id.empty() ? "" : " <" + request.message_id + ">");
        // A request without a Message-ID is answered once under a name of its own.
        const std::string request_id = !request.message_id.empty() ? request.message_id
                                                                   : "uid." + std::to_string(key.uid_validity) + "." +
                                                                         std::to_string(key.uid) + "@velorin.invalid";
        if (request.attachments.empty() && notes.empty())
            notes.push_back("it has no attachment");
        for (const Attachment& attachment : request.attachments) {
            const Handled handled = handle_attachment(work, request, request_id, attachment);
            // One readable result is enough for the message to be done. With two attachments of
            // which one cannot be read, the message goes to the done folder and the note on the
            // other is kept in the detail.
            any_result = any_result || handled.result;
            if (!handled.note.empty())
                notes.push_back(handled.note);
        }
        std::string detail;
        for (const std::string& note : notes)
            detail += (detail.empty() ? "" : "; ") + note;
        const MessageState outcome = any_result ? MessageState::done : MessageState::rejected;
        if (outcome == MessageState::rejected)
            SPDLOG_WARN("{} from {} kept aside in {}: {}", name, request.sender, config_.mailbox.rejected_folder,
                        detail);
        // The order of finish, move and settle matters: the mark is still uncommitted during the
        // move, so if the move throws, giving back the claim drops the mark and the message is
        // taken again.
        result_store::finish(claims, key, outcome, request.message_id, request.sender, detail);
        fault_point("marked");
        mailbox.move(key.uid, folder_of(outcome));
        fault_point("moved");
        result_store::settle(claims);
        return true;
    }

    // Any state but rejected maps to the done folder; the callers pass only done or rejected,
    // never waiting.
    const std::string& folder_of(MessageState state) const {
        return state == MessageState::rejected ? config_.mailbox.rejected_folder : config_.mailbox.done_folder;
    }

    // Decrypts, scores, stores and answers one attachment. Only the reading is inside the try: a
    // bad file becomes a note, while a failure of the database or of the mail server leaves the
    // method and ends the poll, so the message is tried again.
    Handled handle_attachment(pg::Connection& work, const Request& request, const std::string& request_id,
                              const Attachment& attachment) {
        scoring::Scored scored;
        try {
            scored.record = json_input::parse(result_reader::decrypt_bytes(*key_, attachment.bytes, attachment.name),
                                              "result file", attachment.name);
            // The parser accepts any JSON value, such as an array, but the steps below look up
            // keys.
            if (!scored.record.is_object())
                throw std::runtime_error("the result file " + attachment.name + " holds no patient record");
            // Scored before anything is stored, so a record that score() refuses never reaches the
            // database.
            scored.results = scoring::score(scored.record);
        } catch (const std::runtime_error& e) {
            return {false, attachment.name + " is not a readable Velorin result file: " + e.what()};
        }
        // The French texts are passed whatever the language of the report, so the stored rows do
        // not vary with it. A result stored already still goes on to answer(), which is how a
        // report is mailed when an earlier attempt stopped after storing.
        switch (result_store::store(work, attachment.name, scored, request.message_id, french_texts_, vocabulary_)) {
        case result_store::Stored::stored:
            SPDLOG_INFO("Result {} stored (clinician {})", attachment.name, text_or_empty(scored.record, "clinicien"));
            break;
        case result_store::Stored::already_stored: SPDLOG_INFO("Result {} was stored already", attachment.name); break;
        case result_store::Stored::differs:
            return {false, "a different result named " + attachment.name +
                               " is stored already; this one is neither stored nor answered"};
        }
        fault_point("stored");
        answer(work, request, request_id, attachment.name, scored);
        // True even when answer() mailed nothing, for instance for want of a valid address: the
        // result is stored, and another attempt would end the same way.
        return {true, ""};
    }

    void answer(pg::Connection& work, const Request& request, const std::string& request_id,
                const std::string& file_name, const scoring::Scored& scored) {
        const std::string address = text_or_empty(scored.record, "clinicien_email");
        if (!mailing::is_plain_address(address)) {
            SPDLOG_WARN("Result {} stored but not answered: its record holds no valid clinician address", file_name);
            return;
        }
        if (lower(request.sender) != lower(address))
            SPDLOG_WARN("Result {}: the request's From ({}) is not the clinician's address in the record ({}); the "
                        "report goes to the record's",
                        file_name, request.sender, address);
        if (result_store::report_sent(work, request_id, file_name)) {
            SPDLOG_INFO("Result {}: the report for request <{}> was mailed already", file_name, request_id);
            return;
        }
        const std::string lang = language_of(scored.record);
        const MessageCatalogue& catalogue = catalogues_.at(lang);
        const report::Texts texts(catalogue);
        const std::string report_id = report_message_id(request_id, file_name);
        const std::string code = short_code(scored.record);
        const std::string test_date = record_values::test_date(text_or_empty(scored.record, "testdate"), 'T');
        // Holds the message's own Message-ID, possibly empty, and not the name made up for the
        // database. The PDF is rendered here, before the SMTP session opens, so a failure to
        // render sends nothing. Its name swaps the last extension: "p1.dat" gives "p1.pdf".
        const Reply reply{
            .from = config_.smtp.from,
            .to = address,
            .request_id = request.message_id,
            .message_id = report_id,
            .subject = texts.fill("Velorin : compte rendu du patient {}", {code}),
            .body = texts.fill("Bonjour,\n\nVous trouverez ci-joint le compte rendu du test du patient {}, passé le "
                               "{}.\n\nLe service d'analyse Velorin\n",
                               {code, test_date}),
            .pdf_name = std::filesystem::path(file_name).stem().string() + ".pdf",
            .pdf = report::render({scored}, catalogue, vocabulary_),
        };
        const mailing::Settings transport{.invitation_sender_address = "",
                                          .service_results_address = "",
                                          .scramble_key = {},
                                          .connect_timeout = config_.connect_timeout,
                                          .overall_timeout = config_.exchange_timeout,
                                          .ca_file = config_.ca_file,
                                          .installation_command = ""};
        try {
            mailing::SmtpSession session(
                {config_.smtp.server, config_.smtp.port, config_.smtp.login, config_.smtp.password}, transport,
                "Sending report");
            session.send(config_.smtp.from, address, compose_reply(reply));
        } catch (const mailing::SendFailure& failure) {
            // A refused recipient concerns this address alone, so the message is finished without
            // a report; other causes are rethrown and leave it in the inbox.
            if (failure.cause != mailing::SendFailure::Cause::recipient_refused)
                throw;
            SPDLOG_WARN("Result {} stored but not answered: {}", file_name, failure.what());
            return;
        }
        fault_point("mailed");
        // Only after send() has returned: recorded earlier, a failed sending would pass for a
        // mailed report and never be repeated.
        result_store::record_report(work, request_id, file_name, report_id, address);
        SPDLOG_INFO("Result {}: report <{}> mailed to {} in {}", file_name, report_id, address, lang);
    }

    // The language of the interface that stored the record, told by its labels (the sex and
    // the laterality are stored as shown); French when the service has no catalogue for it.
    std::string language_of(const ordered_json& record) const {
        const std::string stored[] = {text_or_empty(record, "sexe"), text_or_empty(record, "lateralite")};
        const char* labels[] = {"Masculin", "Féminin", "Autre", "Droitier", "Gaucher", "Ambidextre"};
        for (const auto& [lang, interface] : interface_catalogues_)
            for (const char* label : labels) {
                // A label whose translation equals the French says nothing about the language and
                // is skipped. If a catalogue shows "Gaucher" as "Left-handed" and the record holds
                // "Left-handed", that language is returned; for a text shared by several, the
                // first language code in map order wins.
                const std::string shown = interface.translate(label);
                if (shown != label && std::find(std::begin(stored), std::end(stored), shown) != std::end(stored))
                    return lang;
            }
        return "fr";
    }

    const Config& config_;
    std::unique_ptr<Botan::RSA_PrivateKey> key_;
    record_values::Vocabulary vocabulary_;
    // Must stay declared before french_texts_, which is built from it: members are initialised in
    // the order of declaration.
    MessageCatalogue french_;
    report::Texts french_texts_;
    std::map<std::string, MessageCatalogue> catalogues_;
    std::map<std::string, MessageCatalogue> interface_catalogues_;
    std::optional<pg::Connection> claims_;
    std::optional<pg::Connection> work_;
    bool folders_ready_ = false;
};

} // namespace

int run(const std::filesystem::path& config_file) {
    TerminationSignals signals;
    log_to_standard_error();
    // Outside the loop's try, so a refused configuration or key ends the program at the start
    // instead of being retried. Declared before the service, which keeps a reference to it.
    const Config config = load_config(config_file);
    Service service(config);
    SPDLOG_INFO("velorin-service serve: polling {} of {} every {} s", config.mailbox.inbox, config.mailbox.host,
                config.poll_interval.count());
    while (!termination::requested()) {
        // Stays 0 when poll() throws, so a failure is followed by the full wait and not by an
        // immediate retry.
        std::size_t waiting = 0;
        try {
            waiting = service.poll();
        } catch (const termination::Terminated&) {
            // An exchange cut short by a signal is a normal end, not an error to log and retry.
            break;
        } catch (const std::exception& failure) {
            SPDLOG_ERROR("Poll abandoned, to be tried again in {} s: {}", config.poll_interval.count(), failure.what());
        }
        // Messages may have come while these were handled: look again at once.
        if (waiting == 0 && signals.wait_for(config.poll_interval))
            break;
    }
    SPDLOG_INFO("velorin-service serve ended by {}", termination::signal_name(termination::requested()));
    return 0;
}

} // namespace serve
