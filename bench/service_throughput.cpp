// How many report requests `velorin-service serve` stores and answers per second with 1, 2
// and 4 processes sharing one mailbox and one database: the real servers of the tests
// (Dovecot over TLS, a PostgreSQL cluster of its own, the TLS SMTP server), a batch of
// requests delivered before the processes start, timed until the last is filed.
//
//   service_throughput [REQUESTS [ROUNDS]]   (default 24 requests, 3 rounds per count)

#include "bench/figures.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ImapTestServer.h"
#include "tests/support/PostgresTestServer.h"
#include "tests/support/ServeMail.h"
#include "tests/support/SmtpTestServer.h"
#include "tests/support/test_helpers.h"
#include "velorin_core/PatientEncrypter.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

const std::string tool = VELORIN_SERVICE_TOOL;

// Builds a result with one answered item, differing from the others only in its patient code.
ordered_json record(int number) {
    char code[65];
    // Six digits of number and 58 zeros make 64 characters, and the terminator fills the 65th
    // byte. Number 1000 gives 001000 followed by 58 zeros.
    std::snprintf(code, sizeof code, "%06d%058d", number, 0);
    ordered_json made = {{"clinicien", "Zoé.Müller@clinique.fr"},
                         {"clinicien_email", "zoe@clinique.fr"},
                         {"velorin_version", "1.0.0"},
                         {"code_patient", code},
                         {"testdate", "2024-05-03-1425"},
                         {"version", "expert-v1"}};
    // The explicit array call makes this a JSON array holding one object. The three strings under
    // img become an array too, since the library builds an object only from a list of pairs that
    // each start with a string.
    made["prealable"] = ordered_json::array({{{"img", {"Items_images_demos/VB_lapin.svg", "Vivant", "Blanc"}},
                                              {"twait2", 3000},
                                              {"img_path", "/p/VB_lapin.svg"},
                                              {"twait1", 4500},
                                              {"correct", true},
                                              {"code", "OK"},
                                              {"trep", 402}}});
    return made;
}

} // namespace

int main(int argc, char** argv) {
    const int requests = argc > 1 ? std::stoi(argv[1]) : 24;
    const int rounds = argc > 2 ? std::stoi(argv[2]) : 3;
    // Declared before the servers that keep their files in it, so it is destroyed after them.
    test_helpers::TempDir folder;
    const test_support::TestAuthority authority(folder.path());
    const auto certificate = authority.issue("localhost", "IP:127.0.0.1");
    test_support::SmtpTestServer smtp(folder.path(), certificate);
    test_support::ImapTestServer imap(folder / "imap", authority);
    test_support::PostgresTestServer postgres(folder / "postgres");
    // One key pair serves every round: service.pem encrypts the results here, and service.key goes
    // into the settings of the processes that must open them.
    const auto keygen = test_helpers::run_process({tool, "keygen", folder / "service.key", folder / "service.pem"});
    if (keygen.exit_code != 0) {
        std::cerr << keygen.err;
        return 1;
    }

    std::cout << "velorin-service serve: " << requests << " requests per round, " << rounds
              << " rounds per count of processes\n";
    const bench::Table table("results stored and answered per second", 12);
    // Runs on across the process counts, so no database or folder name comes back: with 3 rounds
    // per count, the first round with 2 processes is round_4.
    int round_number = 0;
    for (const int processes : {1, 2, 4}) {
        std::vector<double> throughput;
        for (int round = 0; round < rounds; ++round) {
            // A fresh database and fresh folders per round let the count of filed messages start
            // from zero, whatever earlier rounds left in theirs.
            const std::string database = "round_" + std::to_string(++round_number);
            postgres.create_database(database);
            const std::string done = "Done-" + database;
            for (int i = 0; i < requests; ++i) {
                // Round 2 starts at 2000 and round 3 at 3000, so the numbers of different rounds
                // stay apart up to 1000 requests per round.
                const ordered_json made = record(round_number * 1000 + i);
                // The first six characters of the code are the number itself, so request 1000 is
                // written to 001000.velorin and no two requests of a round share a file.
                const fs::path file = folder / (made["code_patient"].get<std::string>().substr(0, 6) + ".velorin");
                PatientEncrypter::write_patient_to_crypted_file(made, file, folder / "service.pem");
                imap.deliver("INBOX", serve_test::report_request(file, made));
            }
            // All the processes of a round read this one configuration, which is what makes them
            // compete for the same mailbox and database.
            const ordered_json settings = {
                {"mailbox",
                 {{"url", "imaps://127.0.0.1:" + std::to_string(imap.port())},
                  {"user", test_support::imap_user},
                  {"password", test_support::imap_password}}},
                {"smtp",
                 {{"server", "127.0.0.1"},
                  {"port", smtp.port()},
                  {"login", test_support::server_login},
                  {"password", test_support::server_password},
                  {"from", "resultats@analyse.velorin.example"}}},
                {"database", postgres.connection_string(database)},
                {"private_key", (folder / "service.key").string()},
                {"folders", {{"done", done}, {"rejected", "Rejected-" + database}}},
                {"poll_seconds", 1},
                {"ca_file", authority.certificate().string()},
            };
            const fs::path config = folder / (database + ".json");
            test_helpers::write_file(config, settings.dump());
            // The file holds the mailbox and SMTP passwords, so only its owner may read or write
            // it.
            fs::permissions(config, fs::perms::owner_read | fs::perms::owner_write);

            // The clock starts before the processes do, so their start-up counts in the figure and
            // weighs more when the batch is small.
            const auto start = std::chrono::steady_clock::now();
            std::vector<std::unique_ptr<test_support::ChildProcess>> serving;
            for (int p = 0; p < processes; ++p) {
                test_support::Launch launch({tool, "serve", config.string()});
                // Each process has a log of its own for both output streams, such as round_1-0.log
                // for the first one of round 1.
                launch.error = folder / (database + "-" + std::to_string(p) + ".log");
                launch.output = launch.error;
                serving.push_back(std::make_unique<test_support::ChildProcess>(launch));
            }
            // Only the done folder is counted, and the count must match exactly. A request that
            // ends up anywhere else keeps the round waiting until the ten minutes are over, and
            // the benchmark then stops with status 1.
            const bool filed = test_support::wait_until(
                [&] { return imap.list(done).size() == static_cast<std::size_t>(requests); }, 10min, 20ms);
            // Read before the processes are dropped, so that ending them is not part of the time.
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            serving.clear();
            if (!filed) {
                std::cerr << "round " << database << ": not every request was answered in time\n";
                return 1;
            }
            // Requests over seconds: 24 requests filed in 4 s give 6 per second. The division is
            // in floating point because the seconds are a double.
            throughput.push_back(requests / seconds);
        }
        // One row per process count, its n being the number of rounds. With 3 rounds the median is
        // the middle one, and p99 and max are both the fastest.
        table.row(std::to_string(processes) + (processes == 1 ? " process" : " processes"), throughput);
    }
    return 0;
}
