#pragma once
// A TLS mail server of the test's own: a certificate authority made with openssl for the test
// run, and the SMTP server with implicit TLS of tests/mail/smtp_server.py on 127.0.0.1, with
// the listeners that stand for unreachable servers.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/ChildProcess.h"

namespace test_support {

struct CertificateFiles {
    std::filesystem::path certificate;
    std::filesystem::path key;
};

// A certificate authority made for the test run, and server certificates it signs.
class TestAuthority {
public:
    explicit TestAuthority(const std::filesystem::path& folder);
    const std::filesystem::path& certificate() const { return certificate_; }
    // `subject_alt_name` in openssl's form, e.g. "IP:127.0.0.1" or "DNS:mail.example.org".
    CertificateFiles issue(const std::string& name, const std::string& subject_alt_name) const;

private:
    std::filesystem::path folder_;
    std::filesystem::path certificate_;
    std::filesystem::path key_;
};

inline const std::string server_login = "cabinet.dupont@velorin-test.example";
inline const std::string server_password = "Mot-de-passe-Très-Secret-42";
inline const std::string refused_recipient = "refuse@velorin-test.example";

// How the server behaves besides the defaults.
struct SmtpServerOptions {
    bool offer_plain = true;     // false: AUTH LOGIN only
    bool answer_messages = true; // false: each message is recorded, then the connection cut before its reply
};

// The SMTP server with implicit TLS on 127.0.0.1, AUTH required for server_login and
// server_password, refusing refused_recipient. Every event it saw is in events(); the
// server is stopped when the object goes, and stops by itself if the test process dies. It
// can be stopped and started again on the same port, as a mail server that goes and comes
// back; its events go on in the same record.
class SmtpTestServer {
public:
    SmtpTestServer(const std::filesystem::path& folder, const CertificateFiles& certificate,
                   SmtpServerOptions options = {});
    int port() const { return port_; }
    // Returns once the server is gone: connections are refused from then on.
    void stop();
    // Returns once the server accepts connections on its port again.
    void start();
    std::vector<nlohmann::json> events() const;
    std::vector<nlohmann::json> events(const std::string& kind) const;
    // Waits until an event of `kind` has been recorded beyond the first `already` ones.
    bool wait_for_event(const std::string& kind, std::size_t already = 0) const;

private:
    void launch();

    std::filesystem::path folder_;
    std::filesystem::path record_;
    std::vector<std::string> argv_;
    std::unique_ptr<ChildProcess> process_;
    int port_ = 0;
};

// A listening socket on 127.0.0.1 that never accepts: connections hang in the handshake.
class SilentListener {
public:
    SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    ~SilentListener();
    int port() const { return port_; }
    // Waits until a client's connection is pending (connected, never answered); false when
    // none came within the time.
    bool wait_for_connection(std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

private:
    int socket_ = -1;
    int port_ = 0;
};

// A port on 127.0.0.1 where nothing listens.
int closed_port();

} // namespace test_support
