// velorin-service serve against real servers: Dovecot over implicit TLS for the results
// mailbox, a PostgreSQL cluster of the test's own, and the TLS SMTP server, one of each for
// the whole program. Each case has its own database and mailbox folders.

#include "tests/service/ServiceTool.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ServeMail.h"
#include "tests/support/TestServers.h"
#include "tools/service/pg_connection.h"

#include <sys/stat.h>

#include <csignal>
#include <regex>
#include <set>

using namespace service_test;
using namespace serve_test;
using nlohmann::ordered_json;
using test_helpers::read_file;
using test_helpers::run_process;
using test_helpers::write_file;
using test_support::ChildProcess;
using test_support::Launch;
using test_support::wait_until;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Set by SetUpTestSuite and cleared by TearDownTestSuite. The fixture's helpers dereference it
// unchecked, so they may be used only from within a case.
test_support::TestServers* servers = nullptr;

// Gives a case its own database, Done and Rejected folders, and helpers to start serve and look at
// what it left behind. The inbox and the SMTP server's event list are shared by the cases, so a
// case has to empty the inbox, and reports are counted from a baseline.
class ServeTest : public ServiceTool {
protected:
    static void SetUpTestSuite() {
        ServiceTool::SetUpTestSuite();
        // shared() hands out a reference, so the fixture keeps a borrowed pointer and does not
        // delete it.
        servers = &test_support::TestServers::shared();
        ::setenv("PGPASSWORD", test_support::database_password.c_str(), 1);
    }
    static void TearDownTestSuite() {
        servers = nullptr;
        ServiceTool::TearDownTestSuite();
    }

    void SetUp() override {
        ServiceTool::SetUp();
        // Static, because the fixture is built anew for each case: the first case gets case_1,
        // Done-case_1 and Rejected-case_1, the next one case_2.
        static int cases = 0;
        database_name = "case_" + std::to_string(++cases);
        servers->database.create_database(database_name);
        done_folder = "Done-" + database_name;
        rejected_folder = "Rejected-" + database_name;
        // The server's events pile up over the whole program; mailed() skips this many to see the
        // current case's reports alone.
        messages_before = servers->smtp.events("message").size();
        // A leftover message would be taken by this case's serve and falsify its counts. A fatal
        // failure in SetUp keeps the case's body from running.
        ASSERT_TRUE(servers->imap.list("INBOX").empty()) << "a case left messages in the inbox";
    }

    std::string database() const { return servers->database.connection_string(database_name); }
    // The same without the password, as a command line takes it: libpq reads PGPASSWORD.
    std::string database_on_command_line() const {
        return "postgresql://" + test_support::database_user +
               "@127.0.0.1:" + std::to_string(servers->database.port()) + "/" + database_name;
    }

    // One value of the case's database.
    std::string query(const std::string& sql) {
        // A new connection for each call, so that a query also works after the case has stopped
        // and restarted the database.
        pg::Connection connection(database());
        const auto rows = connection.exec(sql);
        // No row gives an empty string and an SQL null gives "NULL", so that an expectation that
        // fails shows which of the two it met.
        return rows.empty() || rows[0].empty() ? "" : rows[0][0].value_or("NULL");
    }

    // A configuration of serve for this case, owner-only; `smtp_port` stands for the server.
    fs::path config(std::optional<int> smtp_port = std::nullopt) {
        // Polling each second and short time limits let a case reach a failed poll, and the retry
        // after it, well within its 60 s wait.
        const ordered_json settings = {
            {"mailbox",
             {{"url", "imaps://127.0.0.1:" + std::to_string(servers->imap.port())},
              {"user", test_support::imap_user},
              {"password", test_support::imap_password}}},
            {"smtp",
             {{"server", "127.0.0.1"},
              {"port", smtp_port.value_or(servers->smtp.port())},
              {"login", test_support::server_login},
              {"password", test_support::server_password},
              {"from", "resultats@analyse.velorin.example"}}},
            {"database", database()},
            {"private_key", private_key().string()},
            {"folders", {{"done", done_folder}, {"rejected", rejected_folder}}},
            {"poll_seconds", 1},
            {"connect_timeout_seconds", 2},
            {"timeout_seconds", 5},
            {"ca_file", servers->authority.certificate().string()},
        };
        // Each call writes a new file (serve-1.json, serve-2.json), so a case can run serve with
        // another port or change one configuration without touching an earlier one.
        const fs::path path = dir / ("serve-" + std::to_string(++configs) + ".json");
        write_file(path, settings.dump(2));
        // serve refuses a configuration that others can read, so the permissions write_file leaves
        // are replaced here.
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
        return path;
    }

    // Starts serve and returns without waiting for it to be ready; cases wait on its log or on the
    // mailbox. With `kill_at`, the process is told through its environment at which step to die;
    // without it, the variable is not set here.
    std::unique_ptr<ChildProcess> serve(const fs::path& config_file, const std::string& kill_at = "") {
        Launch launch({tool, "serve", config_file.string()});
        // A log for each run, holding both output streams, so that a restart does not overwrite
        // what the run before it wrote.
        launch.error = dir / ("serve-" + std::to_string(++runs) + ".log");
        launch.output = launch.error;
        if (!kill_at.empty())
            launch.environment["VELORIN_SERVE_KILL_AT"] = kill_at;
        // Noted before the process starts, which is why log_text() accepts a log that does not
        // exist yet.
        logs.push_back(launch.error);
        return std::make_unique<ChildProcess>(launch);
    }

    // Joins the logs of the case's runs in the order they were started. A text found here may come
    // from an earlier run, so a wait after a restart needs a message that no earlier run has
    // written.
    std::string log_text() const {
        std::string text;
        for (const fs::path& log : logs)
            text += fs::exists(log) ? read_file(log) : "";
        return text;
    }

    // A hand-made record with its own file name and the clinician's address.
    std::pair<fs::path, ordered_json> result(const std::string& code, const std::string& email = "zoe@clinique.fr") {
        ordered_json record = hand_made("Zoé.Müller@clinique.fr", code);
        record["clinicien_email"] = email;
        record["velorin_version"] = "1.0.0";
        record["version"] = "expert-v1";
        // The file is named after the code, so two results in one case need different codes or the
        // second overwrites the first.
        return {encrypted(code + "_2024-05-03-1425.velorin", record), record};
    }

    // The reports received since SetUp, in the order of the server's events. With 5 messages
    // before the case and 7 now, the last two are returned.
    std::vector<ReceivedReport> mailed() const {
        const auto events = servers->smtp.events("message");
        return reports({events.begin() + static_cast<std::ptrdiff_t>(messages_before), events.end()});
    }

    // The counts are exact and cover the whole case: after a second message is filed, all_filed(1)
    // no longer holds. A case that files messages in several rounds must pass the running total.
    bool all_filed(std::size_t done, std::size_t rejected = 0) const {
        return servers->imap.list("INBOX").empty() && servers->imap.list(done_folder).size() == done &&
               servers->imap.list(rejected_folder).size() == rejected;
    }

    std::string database_name;
    std::string done_folder;
    std::string rejected_folder;
    // Size of the SMTP server's event list when the case began.
    std::size_t messages_before = 0;
    int configs = 0;
    int runs = 0;
    std::vector<fs::path> logs;
};

// Extracts the text of a PDF, with its layout, to standard output. Reports are compared by this
// text, so differences in the files' bytes that do not show in it do not count.
std::string pdf_text(const fs::path& pdf) {
    const auto run = run_process({"/usr/bin/pdftotext", "-layout", pdf.string(), "-"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return run.out;
}

TEST_F(ServeTest, AnswersARequestWithTheReportOfItsRecordAndStoresTheResult) {
    // The patient counts its trials as it answers, so the lambda below captures it by reference:
    // the counters stay in this one object however often the callable is copied.
    VariedPatient patient{runner, {}, {}, {}};
    const fs::path file = battery(
        "Hélène", [&patient](const std::string& picture) { return patient.answer(picture); }, 4, "Très coopérante");
    const ordered_json record = *runner.record();
    servers->imap.deliver("INBOX", report_request(file, record));
    const auto process = serve(config());
    ASSERT_TRUE(wait_until([&] { return all_filed(1) && mailed().size() == 1; }, 60s)) << log_text();

    const ReceivedReport report = mailed().front();
    EXPECT_EQ(report.envelope_to, "zoe.muller@clinique.fr");
    // The request's own Message-ID, which the clinic's program makes from the file's name.
    ASSERT_TRUE(report.in_reply_to.starts_with("<report-request.")) << report.in_reply_to;
    // Drops the angle brackets, as the database stores the bare id: "<a@b>" has 5 characters, and
    // the 3 from position 1 give "a@b".
    const std::string request_id = report.in_reply_to.substr(1, report.in_reply_to.size() - 2);
    // The subject carries just the first six characters of the patient's code; the full code is
    // looked for in the PDF further down.
    const std::string code = record.at("code_patient").get<std::string>().substr(0, 6);
    EXPECT_EQ(report.subject, "Velorin : compte rendu du patient " + code);
    EXPECT_NE(report.body.find(code), std::string::npos) << report.body;
    // The same report as the service's own command makes of the file: same values, same words.
    write_file(dir / "mailed.pdf", report.pdf);
    const auto made = run_process({tool, "report", private_key().string(), file.string(), "-o", dir / "made.pdf"});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    EXPECT_EQ(pdf_text(dir / "mailed.pdf"), pdf_text(dir / "made.pdf"));
    // Also guards the comparison above, which two empty texts would pass.
    EXPECT_NE(pdf_text(dir / "mailed.pdf").find(record.at("code_patient").get<std::string>()), std::string::npos);

    // The database holds the record whole and the trial table's rows, which trials gives back.
    EXPECT_EQ(query("SELECT count(*) FROM velorin_results"), "1");
    EXPECT_EQ(query("SELECT record->>'code_patient' FROM velorin_results"), record.at("code_patient"));
    EXPECT_EQ(query("SELECT message_id FROM velorin_results"), request_id);
    const auto from_files = run_process({tool, "trials", private_key().string(), file.string()});
    const auto from_database = run_process({tool, "trials", "--database", database_on_command_line()});
    ASSERT_EQ(from_database.exit_code, 0) << from_database.err;
    EXPECT_EQ(from_database.out, from_files.out);
    // One line is the table's header: 4 line ends make 3 trials.
    const auto rows = std::count(from_files.out.begin(), from_files.out.end(), '\n') - 1;
    EXPECT_EQ(query("SELECT count(*) FROM velorin_trials"), std::to_string(rows));

    // The researchers' queries run on it, and agree with the service's own scoring.
    const std::string queries = read_file(RESEARCH_QUERIES);
    pg::Connection connection(database());
    std::vector<std::vector<pg::Row>> answers;
    // Cuts the file at each semicolon and drops what follows the last one. A semicolon inside a
    // comment or a quoted text of the queries would cut a statement in two.
    for (std::size_t start = 0, end; (end = queries.find(';', start)) != std::string::npos; start = end + 1)
        answers.push_back(connection.exec(queries.substr(start, end - start)));
    ASSERT_EQ(answers.size(), 3u);
    const scoring::Results results = scored(file);
    ASSERT_EQ(answers[0].size(), 3u) << "one age band, three tests";
    ASSERT_EQ(answers[1].size(), 3u);
    // Rows and scored tests are paired by position, so both queries must return the tests in the
    // order that scoring::score gives them.
    for (std::size_t i = 0; i < 3; ++i) {
        const scoring::Counts& counts = results.tests[i].counts;
        EXPECT_EQ(answers[0][i][1], results.tests[i].letter);
        EXPECT_EQ(answers[0][i][2], std::to_string(counts.hits));
        EXPECT_NEAR(std::stod(answers[0][i][3].value_or("0")), *counts.times.median, 1e-9);
        EXPECT_EQ(answers[1][i][0], results.tests[i].letter);
        // The tolerance leaves room for a figure rounded to one decimal: 93.33 against 93.3
        // differs by 0.03. The median above has to agree to 1e-9.
        EXPECT_NEAR(std::stod(answers[1][i][2].value_or("0")), *counts.accuracy, 0.05);
        EXPECT_EQ(answers[1][i][3], std::to_string(counts.omissions));
        EXPECT_EQ(answers[1][i][4], std::to_string(counts.commissions));
    }
    ASSERT_EQ(answers[2].size(), 1u);
    EXPECT_EQ(answers[2][0][0], record.at("clinicien"));
    EXPECT_EQ(answers[2][0][2], "1");
}

TEST_F(ServeTest, StoresAResultOnceAndAnswersEachRequestOnceWhateverTheDeliveries) {
    const auto [file, record] = result("AAAAAA0001");
    const std::string request = report_request(file, record);
    servers->imap.deliver("INBOX", request);
    servers->imap.deliver("INBOX", request); // the clinic's outbox delivers at least once
    // A second request for the same result, from an address that is not the clinician's.
    servers->imap.deliver("INBOX",
                          report_request(file, record, "second-request@clinique.fr", "mallory@ailleurs.example"));
    // An attachment that is not a result file.
    write_file(dir / "notes.velorin", std::string(400, 'x'));
    servers->imap.deliver("INBOX", report_request(dir / "notes.velorin", record, "notes@clinique.fr"));
    const auto process = serve(config());
    // Four messages: the request, its duplicate and the second request end in Done, the unreadable
    // attachment in Rejected.
    ASSERT_TRUE(wait_until([&] { return all_filed(3, 1); }, 60s)) << log_text();
    // Stopped before the counts, so that no later poll can change them.
    process->stop();

    EXPECT_EQ(query("SELECT count(*) FROM velorin_results"), "1");
    const auto sent = mailed();
    // Three messages are done but two are answered: the duplicate has the Message-ID of the first
    // and gets no report of its own.
    ASSERT_EQ(sent.size(), 2u) << log_text();
    for (const ReceivedReport& report : sent)
        EXPECT_EQ(report.envelope_to, "zoe@clinique.fr") << "never the From of the request";
    const std::set<std::string> answered = {sent[0].in_reply_to, sent[1].in_reply_to};
    // Compared as a set, since the order in which the requests are answered does not matter.
    EXPECT_EQ(answered, (std::set<std::string>{"<report-request." + file.filename().string() + "@velorin.invalid>",
                                               "<second-request@clinique.fr>"}));
    EXPECT_NE(sent[0].message_id, sent[1].message_id);
    const std::string log = log_text();
    EXPECT_NE(log.find("mallory@ailleurs.example"), std::string::npos) << log;
    EXPECT_NE(log.find("notes.velorin is not a readable Velorin result file"), std::string::npos) << log;
    EXPECT_EQ(query("SELECT count(*) FROM velorin_messages WHERE state = 'rejected'"), "1");
}

TEST_F(ServeTest, StoresARecordWithoutAValidAddressWithoutAnswering) {
    const auto [file, record] = result("BBBBBB0001", "pas une adresse");
    // The clinic's program would not send it; anyone holding the public key can.
    ordered_json as_sent = record;
    // Changes only the copy from which the message is built; the encrypted file keeps "pas une
    // adresse". The address that counts is thus the one inside the result.
    as_sent["clinicien_email"] = "zoe@clinique.fr";
    servers->imap.deliver("INBOX", report_request(file, as_sent));
    const auto process = serve(config());
    // Such a message goes to Done, not Rejected: its result is readable and stored, there is just
    // nobody to answer.
    ASSERT_TRUE(wait_until([&] { return all_filed(1); }, 60s)) << log_text();
    EXPECT_EQ(query("SELECT count(*) FROM velorin_results"), "1");
    EXPECT_TRUE(mailed().empty());
    EXPECT_NE(log_text().find("holds no valid clinician address"), std::string::npos) << log_text();
}

// The mail server first hangs (every exchange runs into its time limit), then refuses
// connections and comes back: the result is stored once and answered once.
TEST_F(ServeTest, AMailServerThatHangsLosesNothing) {
    const auto [file, record] = result("CCCCCC0001");
    servers->imap.deliver("INBOX", report_request(file, record));
    {
        // Accepts the place of the SMTP server for this block only; declared before the process,
        // it outlives it.
        const test_support::SilentListener hanging;
        const auto process = serve(config(hanging.port()));
        ASSERT_TRUE(wait_until([&] { return log_text().find("Poll abandoned") != std::string::npos; }, 60s))
            << log_text();
        // Ended in the middle of an exchange, it ends at once.
        process->signal(SIGTERM);
        // A status of 0 means that serve handled the signal itself; a process killed by one is
        // reported as 128 plus its number, as the kill test expects.
        EXPECT_EQ(process->wait(5s), 0);
    }
    // The result is stored before the report is mailed, while the message stays in the inbox until
    // it is answered. The next run therefore meets a result it already has and must not add a
    // second row.
    EXPECT_EQ(servers->imap.list("INBOX").size(), 1u);
    EXPECT_EQ(query("SELECT count(*) FROM velorin_results"), "1");
    EXPECT_NE(log_text().find("did not answer in time"), std::string::npos) << log_text();

    // Then a server that refuses connections, and comes back while serve runs.
    servers->smtp.stop();
    // The port is read once, into this configuration, so the server has to come back on the same
    // one for the running serve to find it.
    const auto process = serve(config());
    // Waits for a message the first run did not cause; "Poll abandoned" is already in the joined
    // logs and would end the wait at once.
    ASSERT_TRUE(wait_until([&] { return log_text().find("Cannot reach the mail server") != std::string::npos; }, 60s))
        << log_text();
    EXPECT_EQ(servers->imap.list("INBOX").size(), 1u);
    servers->smtp.start();
    ASSERT_TRUE(wait_until([&] { return all_filed(1); }, 60s)) << log_text();
    EXPECT_EQ(mailed().size(), 1u);
    EXPECT_EQ(query("SELECT count(*) FROM velorin_results"), "1");
}

TEST_F(ServeTest, ADatabaseThatGoesAwayLosesNothing) {
    const auto process = serve(config());
    // The database is stopped only once serve is polling, so that the loss hits a running process
    // and not its start.
    ASSERT_TRUE(wait_until([&] { return log_text().find("polling") != std::string::npos; }, 30s)) << log_text();
    servers->database.stop();
    const auto [file, record] = result("DDDDDD0001");
    servers->imap.deliver("INBOX", report_request(file, record));
    ASSERT_TRUE(wait_until([&] { return log_text().find("Poll abandoned") != std::string::npos; }, 60s)) << log_text();
    // With no database to record it, the message must stay where it is and no report may go out.
    EXPECT_EQ(servers->imap.list("INBOX").size(), 1u);
    EXPECT_TRUE(mailed().empty());
    servers->database.start();
    ASSERT_TRUE(wait_until([&] { return all_filed(1); }, 60s)) << log_text();
    EXPECT_EQ(mailed().size(), 1u);
    EXPECT_EQ(query("SELECT count(*) FROM velorin_results"), "1");
}

// serve killed after each step, then started again: nothing lost, nothing stored twice, and
// a report mailed twice only when the kill came between the SMTP server's acceptance and the
// record of it, then under the same Message-ID.
TEST_F(ServeTest, AKillAfterAnyStepLosesNothing) {
    // The step after which serve is killed, and the number of reports received for that request
    // over both runs.
    const struct {
        const char* step;
        std::size_t mailed;
    } cases[] = {{"taken", 1}, {"stored", 1}, {"mailed", 2}, {"marked", 1}, {"moved", 1}};
    // The steps share one database and one set of folders, so `done` and `before` carry the totals
    // from one step to the next.
    std::size_t done = 0;
    std::size_t before = 0;
    for (const auto& fault : cases) {
        SCOPED_TRACE(fault.step);
        const auto [file, record] = result(std::string("EEEEEE") + fault.step);
        servers->imap.deliver("INBOX", report_request(file, record));
        const auto killed = serve(config(), fault.step);
        // Makes sure that the kill took place: a serve that ignored the step would keep running,
        // and the rest would prove nothing.
        EXPECT_EQ(killed->wait(60s), 128 + SIGKILL) << log_text();
        const auto again = serve(config());
        ++done;
        ASSERT_TRUE(wait_until([&] { return all_filed(done); }, 60s)) << log_text();
        again->stop();
        const auto sent = mailed();
        // Counts this step's reports alone. After "taken" and "stored" `before` is 2; the "mailed"
        // step brings the total to 4, hence 2 new ones.
        ASSERT_EQ(sent.size() - before, fault.mailed) << log_text();
        std::set<std::string> ids;
        for (std::size_t i = before; i < sent.size(); ++i)
            ids.insert(sent[i].message_id);
        EXPECT_EQ(ids.size(), 1u);
        before = sent.size();
        // Filtered by file name, as the table still holds the results of the earlier steps.
        EXPECT_EQ(query("SELECT count(*) FROM velorin_results WHERE file_name = '" + file.filename().string() + "'"),
                  "1");
    }
}

TEST_F(ServeTest, TwoProcessesOnOneMailboxTakeEachMessageOnce) {
    constexpr int requests = 8;
    // The messages are delivered before either process starts, so that both find the same backlog.
    // The codes run from FFFFF00001 to FFFFF70001, which gives each result its own file.
    for (int i = 0; i < requests; ++i) {
        const auto [file, record] = result("FFFFF" + std::to_string(i) + "0001");
        servers->imap.deliver("INBOX", report_request(file, record));
    }
    const fs::path shared = config();
    const auto first = serve(shared);
    const auto second = serve(shared);
    // The text after the assertion is built only if it fails: it then shows what each database
    // session of the service was waiting for, and whether a process had ended (-1 if it has no
    // exit code).
    ASSERT_TRUE(wait_until([&] { return all_filed(requests); }, 60s))
        << log_text() << "\n"
        << query("SELECT string_agg(pid || ' ' || coalesce(state, '') || ' ' || coalesce(wait_event_type, '') || ' ' "
                 "|| coalesce(wait_event, '') || ' ' || left(query, 90), E'\n') FROM pg_stat_activity WHERE "
                 "application_name = 'velorin-service'")
        << "\nfirst " << first->exit_code().value_or(-1) << " second " << second->exit_code().value_or(-1);
    const auto sent = mailed();
    std::set<std::string> ids;
    for (const ReceivedReport& report : sent)
        ids.insert(report.message_id);
    // The total and the number of distinct ids must both be 8: together they rule out a report
    // that is missing and one that was sent twice.
    EXPECT_EQ(sent.size(), static_cast<std::size_t>(requests)) << log_text();
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(requests));
    EXPECT_EQ(query("SELECT count(*) FROM velorin_results"), std::to_string(requests));
}

TEST_F(ServeTest, RefusesSecretsThatOthersCanRead) {
    const fs::path settings = config();
    fs::permissions(settings, fs::perms::group_read, fs::perm_options::add);
    // The time limit matters because a serve that accepted the file would go on polling without
    // end.
    auto run = run_process({tool, "serve", settings.string()}, std::nullopt, 30s);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("chmod 600"), std::string::npos) << run.err;
    // The refusal must not print the secret it is about.
    EXPECT_EQ(run.err.find(test_support::imap_password), std::string::npos);

    const fs::path key = dir / "open.key";
    // A copy is opened up, because the key itself is shared by the whole suite and later cases
    // need it private.
    fs::copy_file(private_key(), key);
    fs::permissions(key, fs::perms::others_read, fs::perm_options::add);
    // Starts from a fresh configuration, since the first one is now readable by the group.
    ordered_json changed = ordered_json::parse(read_file(config()));
    changed["private_key"] = key.string();
    const fs::path with_open_key = dir / "open-key.json";
    write_file(with_open_key, changed.dump());
    // Owner-only again, so that the refusal can come from the key and not from the configuration.
    fs::permissions(with_open_key, fs::perms::owner_read | fs::perms::owner_write);
    run = run_process({tool, "serve", with_open_key.string()}, std::nullopt, 30s);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("private key file"), std::string::npos) << run.err;

    // A password on a command line would be seen by every user of the machine.
    run = run_process({tool, "trials", "--database", database()}, std::nullopt, 30s);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("holds a password"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(test_support::database_password), std::string::npos);
}

} // namespace
