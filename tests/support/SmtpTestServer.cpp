/*
 * Sets up, for tests, a throwaway certificate authority, a mail server run as a child process, and
 * loopback ports that stall or refuse a client. The authority shells out to openssl, and the files
 * it issues go into the server's argument list. The server process and this code share only files
 * in one folder: a ready file through which the port comes back, a log, and a record with one JSON
 * event per line. The argument list, record and port outlive a stop, so a restarted server resumes
 * with the same settings. Queries read the record afresh on each call.
 */
#include "tests/support/SmtpTestServer.h"

#include <sstream>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/test_helpers.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace test_support {

namespace {

const std::string openssl = "/usr/bin/openssl";

void run_or_throw(const std::vector<std::string>& argv) {
    const test_helpers::ProcessResult result = test_helpers::run_process(argv);
    if (result.exit_code != 0)
        throw std::runtime_error(argv.front() + " failed: " + result.err);
}

} // namespace

TestAuthority::TestAuthority(const fs::path& folder)
    : folder_(folder), certificate_(folder / "ca.pem"), key_(folder / "ca.key") {
    // With -nodes the key is written unencrypted, so openssl asks for no passphrase, here or when
    // the key signs in issue().
    run_or_throw({openssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                  "-keyout", key_.string(), "-out", certificate_.string(), "-days", "2", "-subj",
                  "/CN=Velorin mail test authority"});
}

// The name serves as both file stem and common name, so issuing the same name again overwrites the
// earlier key and certificate.
CertificateFiles TestAuthority::issue(const std::string& name, const std::string& subject_alt_name) const {
    const CertificateFiles files{folder_ / (name + ".pem"), folder_ / (name + ".key")};
    const fs::path request = folder_ / (name + ".csr");
    const fs::path extensions = folder_ / (name + ".ext");
    // Signing with x509 -req takes extensions from -extfile, not from the request, so the
    // alternative name has to travel in this file.
    test_helpers::write_file(extensions, "subjectAltName=" + subject_alt_name + "\n");
    run_or_throw({openssl, "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                  files.key.string(), "-out", request.string(), "-subj", "/CN=" + name});
    // The serial follows from the name and lies between 2 and 1000001: a hash of 3000005 gives 5 +
    // 2 = 7.
    run_or_throw({openssl, "x509", "-req", "-in", request.string(), "-CA", certificate_.string(), "-CAkey",
                  key_.string(), "-set_serial", std::to_string(std::hash<std::string>{}(name) % 1000000 + 2), "-days",
                  "2", "-extfile", extensions.string(), "-out", files.certificate.string()});
    return files;
}

SmtpTestServer::SmtpTestServer(const fs::path& folder, const CertificateFiles& certificate, SmtpServerOptions options)
    : folder_(folder), record_(folder / "smtp-events.jsonl") {
    // Emptied here and not in launch(), so events survive a restart and events() can read the file
    // before anything is recorded.
    test_helpers::write_file(record_, "");
    argv_ = {"/usr/bin/python3",
             MAIL_SERVER_SCRIPT,
             "--cert",
             certificate.certificate.string(),
             "--key",
             certificate.key.string(),
             "--login",
             server_login,
             "--password",
             server_password,
             "--record",
             record_.string(),
             "--ready-file",
             (folder / "smtp-ready").string(),
             "--refuse-recipient",
             refused_recipient};
    if (!options.offer_plain)
        argv_.push_back("--no-plain");
    if (!options.answer_messages)
        argv_.push_back("--drop-after-data");
    launch();
}

void SmtpTestServer::launch() {
    const fs::path ready = folder_ / "smtp-ready";
    // A ready file left by the previous run would end the wait below before the new process is up.
    fs::remove(ready);
    // Works on a copy of the arguments, so repeated restarts don't pile up --port options in
    // argv_.
    Launch launch(argv_);
    // Port 0 means no launch has succeeded yet: the script then gets no --port, and the port it
    // reports is reused from then on.
    if (port_ != 0)
        launch.argv.insert(launch.argv.end(), {"--port", std::to_string(port_)});
    launch.input = "/dev/null";
    launch.output = folder_ / "smtp-server.log";
    process_ = std::make_unique<ChildProcess>(launch);
    // Watching for an exit too lets a script that dies at once be reported with its log without
    // waiting out the time limit.
    const bool started = wait_until([&] { return fs::exists(ready) || process_->exit_code().has_value(); });
    if (!started || !fs::exists(ready))
        throw std::runtime_error("the test SMTP server did not start: " +
                                 test_helpers::read_file(folder_ / "smtp-server.log"));
    port_ = std::stoi(test_helpers::read_file(ready));
}

void SmtpTestServer::stop() { process_->stop(); }

void SmtpTestServer::start() {
    // No exit code means the process still runs, and starting it again does nothing.
    if (!process_->exit_code())
        return;
    launch();
}

std::vector<json> SmtpTestServer::events() const {
    std::vector<json> events;
    std::istringstream lines(test_helpers::read_file(record_));
    for (std::string line; std::getline(lines, line);)
        events.push_back(json::parse(line));
    return events;
}

std::vector<json> SmtpTestServer::events(const std::string& kind) const {
    std::vector<json> matching;
    // events() returns a fresh vector that lives as long as the loop, so its elements can be moved
    // out.
    for (json& event : events())
        if (event["event"] == kind)
            matching.push_back(std::move(event));
    return matching;
}

// Take the count before the action under test: with one event already recorded and already = 1,
// only a second one ends the wait.
bool SmtpTestServer::wait_for_event(const std::string& kind, std::size_t already) const {
    return wait_until([&] { return events(kind).size() > already; });
}

SilentListener::SilentListener() : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in address is still 0, so bind lets the kernel choose one, and getsockname then
    // writes the choice back into address.
    if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket_, 4) != 0 || ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot open a listening socket on 127.0.0.1");
    port_ = ntohs(address.sin_port);
}

SilentListener::~SilentListener() { ::close(socket_); }

// A queued connection makes the listening socket readable. As it is never accepted, later calls
// see it too; a timeout (0) and an error (-1) both give false.
bool SilentListener::wait_for_connection(std::chrono::milliseconds timeout) const {
    pollfd pending{.fd = socket_, .events = POLLIN, .revents = 0};
    return ::poll(&pending, 1, static_cast<int>(timeout.count())) == 1;
}

int closed_port() {
    // A port that was just free and is closed again: nothing listens there.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The socket is bound but never listens; its port must be read before the close.
    if (probe < 0 || ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot find a free port on 127.0.0.1");
    ::close(probe);
    return ntohs(address.sin_port);
}

} // namespace test_support
