// The program end to end, as clinicians and patients use it: `velorin` started with a
// configuration made by the set-up tool, its window driven through the window control
// module, each battery taken by the simulated patient in the engine's window, mail sent to
// the TLS test server, and result files opened with the analysis service's tool; the report
// requests answered by the service's own program over real Dovecot, PostgreSQL and SMTP.

#include "tests/e2e/ProgramUnderTest.h"
#include "tests/e2e/Registration.h"
#include "tests/store/mail_test_support.h"
#include "tests/support/MarkedInstallation.h"
#include "tests/support/RecordCheck.h"
#include "tests/support/ServeMail.h"
#include "tests/support/SimulatedPatient.h"
#include "tests/support/TestServers.h"
#include "tests/support/XvfbServer.h"
#include "tests/support/test_helpers.h"

#include <glib.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::Launch;
using e2e::made;
using e2e::ProgramUnderTest;
using nlohmann::ordered_json;
using test_support::Moment;
using test_support::QuitChoice;
using test_support::Response;

namespace {

constexpr int WIDTH = 1280;
constexpr int HEIGHT = 720;
const std::string CLINICIAN = "dr.martin@cabinet-velorin.example";
// The service's programs read their catalogues from the built tree, not the clinic's
// installation.
const std::string SERVICE_ROOT = std::string("VELORIN_ROOT=") + VELORIN_BUILT_ROOT;

// Everything the scenarios share: the X server, the mail server with its certificate
// authority, the analysis service's key pair and a marked installation whose mail settings
// trust the test authority and whose public key is the service's.
class Site : public testing::Test {
protected:
    Site() {
        setenv("VELORIN_ROOT", installation.root().c_str(), 1);
        const auto keys =
            test_helpers::run_process({VELORIN_SERVICE_TOOL, "keygen", (folder / "service-private.pem").string(),
                                       (folder / "public.pem").string()});
        if (keys.exit_code != 0)
            throw std::runtime_error("keygen failed: " + keys.err);
        installation.use_public_key(folder / "public.pem");
        ordered_json settings =
            ordered_json::parse(test_helpers::read_file(installation.gui_dir() / "mail_settings.json"));
        settings["invitation_sender_address"] = mail_test::invitation_sender;
        settings["service_results_address"] = mail_test::service_results;
        settings["connect_timeout_seconds"] = 10;
        settings["overall_timeout_seconds"] = 60;
        settings["ca_file"] = authority.certificate().string();
        installation.write_mail_settings(settings);
    }

    // A clinician's configuration file in the interface language `lang`, written by the set-up
    // tool as a clinician would.
    fs::path clinician_configuration(const std::string& lang = "fr") {
        const fs::path file = folder / "cabinet.velorin_config";
        const auto setup = mail_test::run_with_input(
            {VELORIN_SETUP_TOOL, "--clinicien", CLINICIAN, "--lang", lang, "--smtp-server", "127.0.0.1", "--smtp-port",
             std::to_string(smtp.port()), "--login", mail_test::server_login, file.string()},
            mail_test::server_password + "\n");
        if (setup.exit_code != 0)
            throw std::runtime_error("velorin-setup failed: " + setup.output);
        return file;
    }

    Launch launch(const std::string& home, const fs::path& configuration) {
        return {folder / home, {}, {configuration.string()}, {{"DISPLAY", server.display()}}};
    }

    test_support::SimulatedPatient patient(ProgramUnderTest& program, test_support::Behaviour behaviour) {
        return {server.display(),     {WIDTH, HEIGHT},
                installation.codes(), installation.protocol_dir() / "Images",
                std::move(behaviour), [pid = program.pid()] { kill(pid, SIGTERM); }};
    }

    std::string img_dir() const { return (installation.protocol_dir() / "Images").string() + "/"; }

    // The messages the mail server has accepted so far.
    std::vector<mail_test::ParsedMail> received(std::vector<nlohmann::json>* envelopes = nullptr) const {
        std::vector<mail_test::ParsedMail> mails;
        for (const nlohmann::json& event : smtp.events("message")) {
            gsize length = 0;
            guchar* bytes = g_base64_decode(event.at("data").get<std::string>().c_str(), &length);
            mails.push_back(mail_test::parse_mail(std::string(reinterpret_cast<char*>(bytes), length)));
            g_free(bytes);
            if (envelopes != nullptr)
                envelopes->push_back(event);
        }
        return mails;
    }

    // The record a result file holds, opened with the service's private key.
    ordered_json decrypt(const std::string& result_bytes) {
        const fs::path file = folder / "received.bin";
        test_helpers::write_file(file, result_bytes);
        const auto opened = test_helpers::run_process(
            {VELORIN_SERVICE_TOOL, "decrypt", (folder / "service-private.pem").string(), file.string()});
        if (opened.exit_code != 0)
            throw std::runtime_error("the service could not open the result file: " + opened.err);
        return ordered_json::parse(opened.out);
    }

    // Every message the mail server has accepted so far, as it received them.
    std::vector<std::string> accepted() const {
        std::vector<std::string> messages;
        for (const nlohmann::json& event : smtp.events("message"))
            messages.push_back(mail_test::unbase64(event.at("data")));
        return messages;
    }

    // The report of `result_file` as the service's own command makes it, in words.
    std::string report_text(const fs::path& result_file, const std::string& lang) {
        const fs::path pdf = folder / ("made-" + fs::path(result_file).stem().string() + ".pdf");
        const auto made = test_helpers::run_process({"/usr/bin/env", SERVICE_ROOT, VELORIN_SERVICE_TOOL, "report",
                                                     "--lang", lang, (folder / "service-private.pem").string(),
                                                     result_file.string(), "-o", pdf.string()});
        if (made.exit_code != 0)
            throw std::runtime_error("the service's report command failed: " + made.err);
        return pdf_text(pdf);
    }

    std::string pdf_text(const fs::path& pdf) const {
        const auto run = test_helpers::run_process({"/usr/bin/pdftotext", "-layout", pdf.string(), "-"});
        if (run.exit_code != 0)
            throw std::runtime_error("pdftotext failed: " + run.err);
        return run.out;
    }

    // A configuration of the service's program on the shared servers: the results mailbox in
    // Dovecot, `database`, and the service's own SMTP account; readable by its owner alone.
    fs::path serve_configuration(const test_support::TestServers& servers, const std::string& database) const {
        const ordered_json settings = {
            {"mailbox",
             {{"url", servers.imap.url()},
              {"user", test_support::imap_user},
              {"password", test_support::imap_password}}},
            {"smtp",
             {{"server", "127.0.0.1"},
              {"port", servers.smtp.port()},
              {"login", test_support::server_login},
              {"password", test_support::server_password},
              {"from", "resultats@analyse.velorin.example"}}},
            {"database", database},
            {"private_key", (folder / "service-private.pem").string()},
            {"folders", {{"done", "Traites"}, {"rejected", "Refuses"}}},
            {"poll_seconds", 1},
            {"connect_timeout_seconds", 5},
            {"timeout_seconds", 30},
            {"ca_file", servers.authority.certificate().string()},
        };
        const fs::path file = folder / "serve.json";
        test_helpers::write_file(file, settings.dump(2));
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
        return file;
    }

    test_support::XvfbServer server{WIDTH, HEIGHT};
    test_helpers::TempDir folder;
    test_support::MarkedInstallation installation{VELORIN_BUILT_ROOT, folder / "root", test_support::short_settings()};
    mail_test::TestAuthority authority{made(folder / "ca")};
    mail_test::SmtpTestServer smtp{made(folder / "smtp"), authority.issue("smtp", "IP:127.0.0.1")};
};

// The two form pages filled as a clinician fills them, for a patient who takes the test in
// `lang`.
void register_patient(e2e::WindowControl& window, bool in_person, const std::string& lang = "fr") {
    ASSERT_NO_THROW(
        e2e::register_patient(window, {.in_person = in_person, .lang = lang, .clinician_email = CLINICIAN}));
}

// The end page: four stars, a comment, then the save page of the mode.
void rate_and_comment(e2e::WindowControl& window, const std::string& comment) {
    ASSERT_EQ(window.page(), "fin_test");
    window.click("star4");
    window.type("commentairefinal_txtview", comment);
    window.click("fin_test_next");
}

std::vector<std::vector<std::string>> rows_of(const std::string& csv) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(csv);
    for (std::string line; std::getline(lines, line, '\n');) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, ';');)
            fields.push_back(cell);
        rows.push_back(fields);
    }
    return rows;
}

// A whole battery's record: its three tests proper, and every trial as the patient played it.
e2e::Comparison expect_battery(const ordered_json& record, const test_support::PatientLog& log,
                               const std::string& img_dir) {
    for (const auto& [key, count] : {std::pair{"testA", 16U}, {"testB", 16U}, {"testC", 20U}}) {
        EXPECT_TRUE(record.contains(key) && record.at(key).is_array()) << key;
        EXPECT_EQ(record.value(key, ordered_json()).size(), count) << key;
    }
    e2e::Comparison comparison = e2e::compare(record, log, img_dir);
    for (const std::string& fault : comparison.faults)
        ADD_FAILURE() << fault;
    std::cout << "trep minus the patient's delay: " << e2e::error_summary(comparison.trep_errors) << "\n";
    return comparison;
}

std::vector<std::string> codes_of(const ordered_json& trials) {
    std::vector<std::string> codes;
    for (const ordered_json& trial : trials)
        codes.push_back(trial.value("code", ordered_json()).is_string() ? trial.at("code").get<std::string>() : "null");
    return codes;
}

// Every answer a patient can give, in one battery: early and missing releases in the
// pre-test, a failed then a passed learning attempt, wrong answers in the tests proper, and
// Escape with "Reprendre" on a slide and on a click slide.
test_support::Behaviour every_kind_of_answer() {
    test_support::Behaviour behaviour;
    behaviour.respond = [counter = 0](const Moment& at) mutable {
        const std::uint32_t delay = test_support::varied_delay(counter++);
        const auto answer = [&](Response::Kind kind) { return Response{kind, kind == Response::Early ? 40 : delay}; };
        if (at.phase == "prealable")
            return answer(at.trial == 0 ? Response::Early : at.trial == 1 ? Response::Wrong : Response::Right);
        if (at.phase == "apprentissageA" && at.attempt == 0 && at.trial < 2)
            return answer(Response::Wrong); // two missed pictures: the attempt fails
        if (at.phase == "apprentissageA" && at.attempt == 1 && at.trial == 3)
            return answer(Response::Early); // one failure passes
        if (at.phase == "testA" && (at.trial == 4 || at.trial == 9))
            return answer(at.trial == 4 ? Response::Wrong : Response::Early);
        if ((at.phase == "testB" || at.phase == "testC") && at.trial % 5 == 2)
            return answer(Response::Wrong);
        return answer(Response::Right);
    };
    behaviour.escape = [](const Moment& at) -> std::optional<QuitChoice> {
        const bool on_slide = at.phase == "prealable" && at.screen.ends_with("/DiapoTest10.svg");
        const bool on_click_slide = at.phase == "testA" && at.trial == 6;
        if ((on_slide || on_click_slide) && at.occurrence == 0)
            return QuitChoice::Reprendre;
        return std::nullopt;
    };
    return behaviour;
}

// The record and the screens of a battery played with every_kind_of_answer() in English.
void expect_every_kind_of_answer_in_english(const ordered_json& record, const test_support::PatientLog& log,
                                            const std::string& img_dir) {
    const e2e::Comparison comparison = expect_battery(record, log, img_dir);
    EXPECT_GE(comparison.trep_errors.size(), 30U);
    EXPECT_EQ(codes_of(record.at("prealable")), (std::vector<std::string>{"FR", "NR", "OK"}));
    ASSERT_EQ(record.at("apprentissageA").size(), 2U);
    EXPECT_EQ(codes_of(record.at("apprentissageA")[0]), (std::vector<std::string>{"NR", "NR", "OK", "OK"}));
    EXPECT_EQ(codes_of(record.at("apprentissageA")[1]), (std::vector<std::string>{"OK", "OK", "OK", "FR"}));
    EXPECT_EQ(record.at("testA")[4].at("code"), "NR");
    EXPECT_EQ(record.at("testA")[9].at("code"), "FR");
    EXPECT_EQ(record.at("apprentissageB").size(), 1U);
    EXPECT_EQ(record.at("apprentissageC").size(), 1U);

    // "Reprendre" brings the interrupted slide back and runs the interrupted trial again.
    const std::vector<std::string>& screens = log.screens;
    const std::string pause = "slides/en/quit_confirmation.svg";
    const auto quit = std::find(screens.begin(), screens.end(), pause);
    ASSERT_NE(quit, screens.end());
    ASSERT_GE(quit - screens.begin(), 1);
    EXPECT_EQ(*(quit - 1), "slides/en/DiapoTest10.svg");
    EXPECT_EQ(*(quit + 1), "slides/en/DiapoTest10.svg");
    EXPECT_EQ(std::count(screens.begin(), screens.end(), pause), 2);

    std::set<std::string> slides;
    for (const std::string& screen : screens)
        if (!screen.starts_with("Items_images_"))
            slides.insert(screen);
    for (const std::string& slide : slides)
        EXPECT_TRUE(slide.starts_with("slides/en/")) << slide;
    EXPECT_GE(slides.size(), 40U) << "every kind of slide of a whole battery";
}

std::string only_result_file(const fs::path& data_dir) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(data_dir / "Data_Velorin" / "resultats"))
        files.push_back(entry.path());
    if (files.size() != 1)
        throw std::runtime_error("expected one result file, found " + std::to_string(files.size()));
    return files.front().string();
}

// A clinician whose installation speaks English registers Hélène Dupré-Müller, who takes
// the battery in person giving every kind of answer: every slide is the English one, the
// pause screen included, and the record holds each answer as given. The clinician rates and
// comments the test, saves it and requests a report, which the service opens. A second
// patient's request, made while the clinic's mail server is down, waits in the outbox and
// goes from the first page once the server is back. The service's program, reading its
// mailbox where the clinic's provider delivered both requests (the second twice, as at least
// once delivery may), answers each with the report of its record, once, to the clinician.
TEST_F(Site, ClinicianInPersonReportRequestsAreAnsweredByTheService) {
    const fs::path configuration = clinician_configuration("en");
    std::optional<ProgramUnderTest> program(std::in_place, launch("clinician", configuration));
    e2e::WindowControl& window = program->window();
    register_patient(window, true, "en");
    const std::string code = window.text("code_patient");
    EXPECT_EQ(code.size(), 6U);
    window.activate("confirm_clinicien");

    test_support::SimulatedPatient hand = patient(*program, every_kind_of_answer());
    const test_support::PatientLog log = program->take_battery("display_id_patient_start", hand);

    const std::string comment = "Passation calme ; patiente attentive, « très motivée ».";
    rate_and_comment(window, comment);
    ASSERT_EQ(window.page(), "enregistrer_resultats_clinicien");
    EXPECT_EQ(window.text("code_patient2"), code);
    window.click("enregistrer_clinicien_save");
    ASSERT_EQ(window.page(), "demander_cpte_rendu") << window.dialogs().dump();
    window.click("demander_compte_rendu_button");
    ASSERT_EQ(window.page(), "nouveau_patient") << window.dialogs().dump();

    std::vector<nlohmann::json> envelopes;
    const std::vector<mail_test::ParsedMail> mails = received(&envelopes);
    ASSERT_EQ(mails.size(), 1U);
    EXPECT_EQ(envelopes[0].at("rcpt_tos"), nlohmann::json::array({mail_test::service_results}));
    EXPECT_EQ(mails[0].subject, "Velorin demande de rapport");
    const std::string result_file = only_result_file(program->data_dir());
    EXPECT_EQ(mails[0].attachment_name, fs::path(result_file).filename().string());
    EXPECT_EQ(mails[0].attachment_bytes, test_helpers::read_file(result_file));

    const ordered_json record = decrypt(mails[0].attachment_bytes);
    expect_every_kind_of_answer_in_english(record, log, img_dir());
    EXPECT_EQ(record.at("note"), 4);
    EXPECT_EQ(record.at("commentairefinal"), comment);
    EXPECT_EQ(record.at("mode"), "presentiel");
    EXPECT_EQ(record.at("clinicien"), CLINICIAN);
    EXPECT_EQ(record.at("code_patient").get<std::string>().substr(0, 6), code);
    EXPECT_FALSE(record.contains("nom") || record.contains("prenom")) << "names travel to the service";

    const auto rows = rows_of(
        test_helpers::read_file(program->data_dir() / "Data_Velorin" / "correspondance.velorin_correspondance"));
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows[1][0], code);
    EXPECT_EQ(rows[1][1], "DUPRÉ-MÜLLER");
    EXPECT_EQ(rows[1][2], "Hélène");
    EXPECT_EQ(rows[1][3], "3/1984");

    // The second patient takes the test in French; the request fails with the server down.
    window.click("nouveau_patient_button");
    register_patient(window, true, "fr");
    window.activate("confirm_clinicien");
    test_support::SimulatedPatient second_hand = patient(*program, {});
    program->take_battery("display_id_patient_start", second_hand);
    rate_and_comment(window, "Deuxième passation.");
    window.click("enregistrer_clinicien_save");
    ASSERT_EQ(window.page(), "demander_cpte_rendu") << window.dialogs().dump();
    std::string second_file;
    for (const auto& entry : fs::directory_iterator(program->data_dir() / "Data_Velorin" / "resultats"))
        if (entry.path() != result_file)
            second_file = entry.path().string();
    ASSERT_FALSE(second_file.empty());
    smtp.stop();
    const int request = window.send({{"op", "click"}, {"widget", "demander_compte_rendu_button"}});
    nlohmann::json dialogs;
    ASSERT_TRUE(test_support::wait_until([&] { return !(dialogs = window.dialogs()).empty(); }, 60s, 20ms));
    EXPECT_EQ(dialogs.size(), 1U) << dialogs.dump();
    constexpr int OK = -5; // GTK_RESPONSE_OK, the failure's only button
    window.call({{"op", "respond"}, {"response", OK}});
    window.wait(request);
    EXPECT_EQ(window.page(), "demander_cpte_rendu");
    const fs::path outbox = program->data_dir() / "Data_Velorin" / "outbox";
    EXPECT_EQ(std::distance(fs::directory_iterator(outbox), {}), 1);
    window.click("pas_de_compte_rendu_button");
    window.click("nouveau_patient_quit");
    EXPECT_EQ(program->wait_for_end(), 0) << program->output();
    program.reset();

    // Started again once the server is back, the program offers the waiting request first.
    smtp.start();
    program.emplace(launch("clinician", configuration));
    e2e::WindowControl& reopened = program->window();
    ASSERT_TRUE(reopened.wait_for_page("login_clinicien"));
    reopened.click("outbox_send");
    EXPECT_EQ(std::distance(fs::directory_iterator(outbox), {}), 0) << reopened.dialogs().dump();
    reopened.click("login_clinicien_quit");
    EXPECT_EQ(program->wait_for_end(), 0) << program->output();

    const std::vector<std::string> requests = accepted();
    ASSERT_EQ(requests.size(), 2U);
    const mail_test::ParsedMail waited = mail_test::parse_mail(requests[1]);
    EXPECT_EQ(waited.attachment_bytes, test_helpers::read_file(second_file));

    // The clinic's provider delivers what it accepted into the service's mailbox.
    test_support::TestServers& service = test_support::TestServers::shared();
    for (const std::string& message : {requests[0], requests[1], requests[1]})
        service.imap.deliver("INBOX", message);
    test_support::Launch serving({VELORIN_SERVICE_TOOL, "serve",
                                  serve_configuration(service, service.database.create_database("e2e_site")).string()});
    serving.environment["VELORIN_ROOT"] = VELORIN_BUILT_ROOT;
    serving.output = folder / "serve.log";
    const auto serve_log = [&] { return test_helpers::read_file(serving.output); };
    {
        test_support::ChildProcess serve(serving);
        // A message is filed only once its report has gone, if it had one to go.
        ASSERT_TRUE(test_support::wait_until(
            [&] { return service.imap.list("INBOX").empty() && service.imap.list("Traites").size() == 3; }, 120s,
            100ms))
            << serve_log();
        serve.stop();
    }
    const std::vector<serve_test::ReceivedReport> reports = serve_test::reports(service.smtp.events("message"));
    ASSERT_EQ(reports.size(), 2U) << "one report for each request, however often it came\n" << serve_log();
    EXPECT_TRUE(service.imap.list("Refuses").empty()) << serve_log();

    const struct {
        const std::string& file;
        const mail_test::ParsedMail request;
    } answered[] = {{result_file, mails[0]}, {second_file, waited}};
    for (const auto& [file, request_mail] : answered) {
        SCOPED_TRACE(file);
        const auto report =
            std::ranges::find(reports, "<" + request_mail.message_id + ">", &serve_test::ReceivedReport::in_reply_to);
        ASSERT_NE(report, reports.end()) << "no report answers " << request_mail.message_id;
        const ordered_json stored = decrypt(test_helpers::read_file(file));
        EXPECT_EQ(stored.at("clinicien_email"), CLINICIAN);
        EXPECT_EQ(report->envelope_to, CLINICIAN);
        EXPECT_NE(report->to.find(CLINICIAN), std::string::npos) << report->to;
        const std::string code = stored.at("code_patient").get<std::string>();
        EXPECT_NE(report->subject.find(code.substr(0, 6)), std::string::npos) << report->subject;
        const fs::path mailed = folder / ("mailed-" + fs::path(file).stem().string() + ".pdf");
        test_helpers::write_file(mailed, report->pdf);
        const std::string words = pdf_text(mailed);
        EXPECT_NE(words.find(code), std::string::npos);
        // In the language of the interface that stored the record, whatever the patient's.
        EXPECT_EQ(words, report_text(file, "en"));
    }
    const auto stored_results = service.database.query("SELECT count(*) FROM velorin_results", "e2e_site");
    ASSERT_EQ(stored_results.size(), 1U);
    EXPECT_EQ(stored_results[0].at(0), "2");
}

// A test at home: the clinician's installation mails the invitation; its attachment,
// installed on a second home folder, makes a patient's installation; the patient takes the
// battery there, and the results mail reaches the clinician's address.
TEST_F(Site, TestAtHomeAcrossTwoInstallations) {
    const fs::path clinician_home = folder / "clinician";
    std::string code;
    {
        ProgramUnderTest clinic(launch("clinician", clinician_configuration()));
        e2e::WindowControl& window = clinic.window();
        register_patient(window, false);
        window.click("test_distance_1_send");
        ASSERT_EQ(window.page(), "test_distance_2") << window.dialogs().dump();
        code = window.text("code_patient3");
        window.click("test_distance_2_menu");
        window.click("nouveau_patient_quit");
        EXPECT_EQ(clinic.wait_for_end(), 0) << clinic.output();
    }
    std::vector<mail_test::ParsedMail> mails = received();
    ASSERT_EQ(mails.size(), 1U);
    const mail_test::ParsedMail& invitation = mails[0];
    EXPECT_EQ(invitation.to, CLINICIAN);
    EXPECT_EQ(invitation.from, mail_test::invitation_sender);
    EXPECT_TRUE(invitation.attachment_name.ends_with(".velorin_config")) << invitation.attachment_name;
    const fs::path invitation_file = folder / invitation.attachment_name;
    test_helpers::write_file(invitation_file, invitation.attachment_bytes);

    const std::string comment = "Fait à la maison, au calme.";
    test_support::PatientLog log;
    std::string result_file;
    std::string sent;
    {
        ProgramUnderTest home(launch("patient", invitation_file));
        e2e::WindowControl& window = home.window();
        ASSERT_TRUE(window.wait_for_page("login_patient")) << home.output();
        window.activate("confirm_clinicien");
        test_support::SimulatedPatient hand = patient(home, {});
        log = home.take_battery("login_patient_start", hand);
        rate_and_comment(window, comment);
        ASSERT_EQ(window.page(), "enregistrer_resultats_patient");
        window.click("enregistrer_patient_save");
        ASSERT_EQ(window.page(), "envoyer_resultats_patient") << window.dialogs().dump();
        window.click("envoyer_resultats_button");
        EXPECT_EQ(window.text("resultats_envoyes"), "Résultats envoyés") << window.dialogs().dump();
        result_file = only_result_file(home.data_dir());
        sent = test_helpers::read_file(result_file);
        window.click("envoyer_resultats_quit");
        EXPECT_EQ(home.wait_for_end(), 0) << home.output();
    }
    mails = received();
    ASSERT_EQ(mails.size(), 2U);
    const mail_test::ParsedMail& results = mails[1];
    EXPECT_EQ(results.to, CLINICIAN);
    EXPECT_EQ(results.from, mail_test::service_results);
    EXPECT_EQ(results.attachment_name, fs::path(result_file).filename().string());
    EXPECT_EQ(results.attachment_bytes, sent);
    const ordered_json record = decrypt(results.attachment_bytes);
    expect_battery(record, log, img_dir());
    EXPECT_EQ(record.at("mode"), "distanciel");
    EXPECT_EQ(record.at("code_patient").get<std::string>().substr(0, 6), code);
    EXPECT_EQ(record.at("commentairefinal"), comment);

    // The clinician's correspondence file holds the invitation's row, and only that.
    const auto rows = rows_of(test_helpers::read_file(
        clinician_home / ".local/share/Velorin/Data_Velorin/correspondance.velorin_correspondance"));
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows[1][0], code);
    EXPECT_EQ(rows[1][5], "distanciel");
}

// A learning phase failed on purpose ends on its page with the record saying so; Escape
// then "Accueil" in the next battery returns to the first page; Escape then "Quitter" in the
// one after ends the program, its log closed. The last patient looks from the moment the
// battery before is over, while the operator window may still show the quit screen the closed
// engine window left: that screen is no screen of the patient's battery.
TEST_F(Site, FailedLearningThenHomeThenQuit) {
    ProgramUnderTest program(launch("clinician", clinician_configuration()));
    e2e::WindowControl& window = program.window();

    register_patient(window, true);
    window.activate("confirm_clinicien");
    test_support::Behaviour failing;
    failing.respond = [](const Moment& at) {
        const bool wrong = at.phase == "apprentissageA" && at.trial % 2 == 0;
        return Response{wrong ? Response::Wrong : Response::Right, test_support::varied_delay(at.trial)};
    };
    test_support::SimulatedPatient first = patient(program, failing);
    const test_support::PatientLog log = program.take_battery("display_id_patient_start", first);
    ASSERT_EQ(window.page(), "apprentissage_non_concluant");
    const ordered_json record = window.record();
    EXPECT_EQ(record.at("testA"), "apprentissage non concluant");
    EXPECT_EQ(record.at("apprentissageA").size(), 3U);
    EXPECT_FALSE(record.contains("apprentissageB") || record.contains("testB"));
    const e2e::Comparison comparison = e2e::compare(record, log, img_dir());
    for (const std::string& fault : comparison.faults)
        ADD_FAILURE() << fault;
    std::cout << "trep minus the patient's delay: " << e2e::error_summary(comparison.trep_errors) << "\n";

    const auto escape_with = [](QuitChoice choice) {
        test_support::Behaviour behaviour;
        behaviour.escape = [choice](const Moment& at) -> std::optional<QuitChoice> {
            return at.screen == "slides/DiapoTest10.svg" ? std::optional(choice) : std::nullopt;
        };
        return behaviour;
    };
    window.click("apprentissage_menu");
    window.click("nouveau_patient_button");
    register_patient(window, true);
    window.activate("confirm_clinicien");
    test_support::SimulatedPatient second = patient(program, escape_with(QuitChoice::Accueil));
    program.take_battery("display_id_patient_start", second);
    test_support::SimulatedPatient third = patient(program, escape_with(QuitChoice::Quitter));
    third.start();
    EXPECT_EQ(window.page(), "login_clinicien");
    EXPECT_TRUE(window.record().is_null() || !window.record().contains("prealable"));

    register_patient(window, true);
    window.activate("confirm_clinicien");
    program.take_battery("display_id_patient_start", third);
    EXPECT_EQ(program.wait_for_end(), 0) << program.output();
    const std::string log_text = test_helpers::read_file(program.data_dir() / "velorin.log");
    ASSERT_FALSE(log_text.empty());
    EXPECT_EQ(log_text.back(), '\n') << "the log ends in the middle of an entry";
    EXPECT_EQ(log_text.find("Error occured"), std::string::npos) << log_text;
}

} // namespace
