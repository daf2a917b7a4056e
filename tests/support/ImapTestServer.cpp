/*
 * Runs a real Dovecot process for tests and works on its users' mail directly as Maildir files,
 * beside the IMAP side that clients use. The constructor lays out the folder, certificate and
 * password file, then tries ports until launch() has written the configuration and seen the server
 * answer; start() goes through launch() again with the port already chosen. maildir() gives the
 * path that create_folder(), deliver() and list() work in, and it must agree with the home and
 * mail_location settings in launch(). The server may change those files at any moment, so list()
 * reads them afresh at each call.
 */
#include "tests/support/ImapTestServer.h"

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <tuple>

#include "tests/support/test_helpers.h"

namespace fs = std::filesystem;

namespace test_support {

namespace {

const std::string dovecot = "/usr/sbin/dovecot";

// getpwuid() returns storage that a later call may overwrite, so the name goes back as a copy.
// launch() needs names for Dovecot's account settings, while its userdb line takes the numbers.
std::string account_name(uid_t uid) {
    const passwd* entry = ::getpwuid(uid);
    if (entry == nullptr)
        throw std::runtime_error("the servers' account has no name");
    return entry->pw_name;
}

std::string group_name(gid_t gid) {
    const group* entry = ::getgrgid(gid);
    if (entry == nullptr)
        throw std::runtime_error("the servers' group has no name");
    return entry->gr_name;
}

// Opens a TCP connection and drops it at once, without a TLS handshake: this tells that something
// listens on the port, not that it is this server. launch() therefore asks about the process as
// well.
bool accepts_connections(int port) {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(probe);
    return connected;
}

// Each Maildir folder has the same three: a delivery is written in tmp, then renamed into new,
// where it is seen whole or not at all; the server moves what it has seen into cur.
void make_maildir(const fs::path& folder) {
    // Missing parents are made too, and folders that exist already are left as they are, so this
    // also creates the user's home on the way.
    for (const char* part : {"cur", "new", "tmp"})
        fs::create_directories(folder / part);
}

// Maildir's flag letters in a file name after ":2,"; lower-case letters are the folder's
// keywords, numbered in its dovecot-keywords file.
std::set<std::string> flags_of(const std::string& letters, const fs::path& folder) {
    static const std::map<char, std::string> system_flags{{'D', "\\Draft"},    {'F', "\\Flagged"}, {'P', "$Forwarded"},
                                                          {'R', "\\Answered"}, {'S', "\\Seen"},    {'T', "\\Deleted"}};
    // Each line of the file is a number and a name, and number 0 is the letter 'a'. With a line "1
    // $Label", the letters "FSb" give \Flagged, \Seen and $Label. The file is the folder's own, so
    // the same letter can mean another keyword elsewhere.
    std::map<char, std::string> keywords;
    if (fs::exists(folder / "dovecot-keywords")) {
        std::istringstream lines(test_helpers::read_file(folder / "dovecot-keywords"));
        int number = 0;
        std::string name;
        while (lines >> number >> name)
            keywords[static_cast<char>('a' + number)] = name;
    }
    std::set<std::string> flags;
    for (const char letter : letters) {
        // Capitals are the system flags and small letters the keywords, so the two maps cannot
        // clash. A letter found in neither is left out of the result.
        if (system_flags.contains(letter))
            flags.insert(system_flags.at(letter));
        else if (keywords.contains(letter))
            flags.insert(keywords.at(letter));
    }
    return flags;
}

// Maildir names begin with the delivery's second and microsecond ("1717000000.M123456P…").
std::tuple<long long, long long, std::string> arrival_of(const std::string& name) {
    // The numbers are compared as numbers because the microseconds have no leading zeros: M99 came
    // before M123456, though as text it sorts after it. A name of another form keeps 0 for what
    // could not be read, and the full name, last in the tuple, settles ties.
    long long seconds = 0;
    long long microseconds = 0;
    std::istringstream in(name);
    in >> seconds;
    if (in.get() == '.' && in.get() == 'M')
        in >> microseconds;
    return {seconds, microseconds, name};
}

} // namespace

ImapTestServer::ImapTestServer(const fs::path& folder, const TestAuthority& authority)
    : folder_(folder), ca_file_(authority.certificate()) {
    fs::create_directories(folder_ / "run");
    fs::create_directories(folder_ / "state");
    fs::create_directories(folder_ / "home");
    // The server reads its key as the servers' account: a copy of its own.
    const CertificateFiles certificate = authority.issue("imap-127-0-0-1", "IP:127.0.0.1");
    write_private_file(folder_ / "imap.pem", test_helpers::read_file(certificate.certificate));
    write_private_file(folder_ / "imap.key", test_helpers::read_file(certificate.key));
    // add_user() reads this file before it adds its line, so it has to exist first, even with no
    // user in it.
    write_private_file(folder_ / "users", "");
    add_user(imap_user, imap_password);
    hand_over(folder_);
    // Another program may take a free port between its choice and the server's start.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // port_ has to be set before launch(), which writes it into the configuration. After the
        // constructor it no longer changes, so url() stays right across stop() and start().
        port_ = closed_port();
        if (launch())
            return;
    }
    throw std::runtime_error("the test IMAP server did not start: " + log());
}

ImapTestServer::~ImapTestServer() { stop(); }

void ImapTestServer::add_user(const std::string& user, const std::string& password) {
    // A colon separates the fields of the password file and a line end its users. The name is also
    // a folder under home, so it cannot hold a slash, which a password may.
    if (user.find_first_of(":/\n") != std::string::npos || password.find_first_of(":\n") != std::string::npos)
        throw std::invalid_argument("a test mailbox's name or password has a character the password file cannot hold");
    // The server reads the file again when it changes.
    std::string users = test_helpers::read_file(folder_ / "users");
    // User "anna" with password "abc" becomes "anna:{PLAIN}abc::::::". The fields after the
    // password stay empty because the static userdb in launch() supplies the account and home.
    users += user + ":{PLAIN}" + password + "::::::\n";
    write_private_file(folder_ / "users", users);
    make_maildir(maildir("INBOX", user));
    hand_over(folder_ / "home" / user);
}

// Reports failure by returning false, so that the constructor can go on to another port while
// start(), bound to its port, throws. The configuration is written anew each time because port_
// may differ from the last attempt.
bool ImapTestServer::launch() {
    const fs::path& f = folder_;
    std::ostringstream configuration;
    // Port 0 turns the plain imap listener off, which leaves the TLS one on port_. A "<" before a
    // path makes Dovecot take the value from that file. "%u" is the full user name, so with
    // mail_location the mail lies in home/USER/Maildir, exactly where maildir() looks; change them
    // together.
    configuration << "protocols = imap\n"
                  << "listen = 127.0.0.1\n"
                  << "base_dir = " << (f / "run").string() << "\n"
                  << "state_dir = " << (f / "state").string() << "\n"
                  << "log_path = " << (f / "dovecot.log").string()
                  << "\n"
                  // One account for every part of the server, which cannot change to others;
                  // and so no chroot either.
                  << "default_internal_user = " << account_name(server_account().uid) << "\n"
                  << "default_internal_group = " << group_name(server_account().gid) << "\n"
                  << "default_login_user = " << account_name(server_account().uid) << "\n"
                  << "service anvil {\n  chroot =\n}\n"
                  << "service imap-login {\n  chroot =\n"
                  << "  inet_listener imap {\n    port = 0\n  }\n"
                  << "  inet_listener imaps {\n    port = " << port_ << "\n    ssl = yes\n  }\n}\n"
                  << "ssl = required\n"
                  << "ssl_cert = <" << (f / "imap.pem").string() << "\n"
                  << "ssl_key = <" << (f / "imap.key").string() << "\n"
                  << "auth_mechanisms = plain login\n"
                  // A refused login is answered at once, not after the usual pause.
                  << "auth_failure_delay = 0\n"
                  << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN " << (f / "users").string() << "\n}\n"
                  << "userdb {\n  driver = static\n  args = uid=" << server_account().uid
                  << " gid=" << server_account().gid << " home=" << (f / "home").string() << "/%u\n}\n"
                  << "mail_location = maildir:~/Maildir\n"
                  // The mail lives as long as the test program.
                  << "mail_fsync = never\n";
    write_private_file(f / "dovecot.conf", configuration.str());
    // -F keeps Dovecot in the foreground. Otherwise it would detach, and process_ would see its
    // child end while the server went on.
    process_ = std::make_unique<ServerProcess>(ServerLaunch{
        .argv = {dovecot, "-F", "-c", (f / "dovecot.conf").string()},
        .output = f / "dovecot.out",
        .stop_signal = SIGTERM,
        .orphan_signal = SIGTERM,
    });
    // The master process listens before it forks the rest, and ends when it cannot.
    wait_until([&] { return !process_->running() || accepts_connections(port_); });
    // The wait also ends when the process has died, so its end alone does not mean success. An
    // answer on the port is not enough either, since another program may hold it.
    if (process_->running() && accepts_connections(port_))
        return true;
    process_->stop();
    return false;
}

// process_ stays set after a stop; running() then asks it for the state, and start() replaces it
// through launch().
void ImapTestServer::stop() {
    if (process_)
        process_->stop();
}

void ImapTestServer::start() {
    if (running())
        return;
    if (!launch())
        throw std::runtime_error("the test IMAP server did not start again on port " + std::to_string(port_) + ": " +
                                 log());
}

bool ImapTestServer::running() const { return process_ && process_->running(); }

std::string ImapTestServer::log() const {
    std::string log;
    // Either file may not be there yet when a start fails early, and this text goes into the
    // exception's message, so a missing one is skipped.
    for (const char* name : {"dovecot.out", "dovecot.log"})
        if (fs::exists(folder_ / name))
            log += test_helpers::read_file(folder_ / name);
    return log;
}

void ImapTestServer::create_folder(const std::string& folder, const std::string& user) const {
    const fs::path path = maildir(folder, user);
    make_maildir(path);
    // What marks a Maildir++ folder, as the server itself writes it.
    test_helpers::write_file(path / "maildirfolder", "");
    hand_over(path);
}

void ImapTestServer::deliver(const std::string& folder, const std::string& message, const std::string& user) const {
    static std::atomic<int> deliveries = 0;
    const fs::path path = maildir(folder, user);
    // A delivery never creates its folder, so a misspelt name fails here and does not make a
    // folder the server was not told about.
    if (!fs::is_directory(path / "new"))
        throw std::invalid_argument("no folder " + folder + " for " + user + " on the test IMAP server");
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now);
    const auto microseconds = std::chrono::duration_cast<std::chrono::microseconds>(now - seconds);
    // At 1717000000.123456 s, process 42's first delivery is named
    // "1717000000.M123456P42Q1.velorin-test". The counter is shared by all servers in the process
    // and is atomic, so two deliveries in the same microsecond still get different names.
    // arrival_of() reads the time back from this form.
    const std::string name = std::to_string(seconds.count()) + ".M" + std::to_string(microseconds.count()) + "P" +
                             std::to_string(::getpid()) + "Q" + std::to_string(++deliveries) + ".velorin-test";
    test_helpers::write_file(path / "tmp" / name, message);
    // Handed over before the rename: once the file is in new, the server may open it at once.
    hand_over(path / "tmp" / name);
    fs::rename(path / "tmp" / name, path / "new" / name);
}

std::vector<StoredMessage> ImapTestServer::list(const std::string& folder, const std::string& user) const {
    const fs::path path = maildir(folder, user);
    // The server renames a file as its flags change or it moves: a listing with a file that
    // went meanwhile is taken again.
    for (;;) {
        std::vector<std::tuple<long long, long long, std::string>> names;
        std::map<std::string, fs::path> files;
        // new is read before cur because messages move in that direction. One that moves in
        // between is then met in cur, perhaps in both, but not missed as it could be the other way
        // round.
        for (const char* part : {"new", "cur"}) {
            // With an error code, a folder that does not exist gives an empty listing where the
            // iterator would otherwise throw.
            std::error_code missing;
            for (const fs::directory_entry& entry : fs::directory_iterator(path / part, missing)) {
                const std::string name = entry.path().filename().string();
                names.push_back(arrival_of(name));
                files[name] = entry.path();
            }
        }
        std::sort(names.begin(), names.end());
        std::vector<StoredMessage> messages;
        for (const auto& [seconds, microseconds, name] : names) {
            std::ifstream file(files[name], std::ios::binary);
            if (!file)
                break;
            // The 3 skips ":2," itself: a name ending in ":2,FS" passes "FS" to flags_of(). A name
            // without that part, as deliver() writes it, has no flags.
            const std::size_t info = name.find(":2,");
            messages.push_back(
                {std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()),
                 info == std::string::npos ? std::set<std::string>{} : flags_of(name.substr(info + 3), path)});
        }
        // A file that could not be opened ended the loop early and left fewer messages than names,
        // which starts a new listing. An empty or missing folder has 0 of both and returns at
        // once.
        if (messages.size() == names.size())
            return messages;
    }
}

bool ImapTestServer::wait_for_messages(const std::string& folder, std::size_t count, const std::string& user,
                                       std::chrono::steady_clock::duration timeout) const {
    // Each check lists the folder again and reads every message in it. More messages than asked
    // for also count as success.
    return wait_until([&] { return list(folder, user).size() >= count; }, timeout, std::chrono::milliseconds(20));
}

fs::path ImapTestServer::maildir(const std::string& folder, const std::string& user) const {
    const fs::path root = folder_ / "home" / user / "Maildir";
    // Maildir++ keeps all folders side by side under the inbox, with a leading dot and the levels
    // in one name: "Archive.2024" is Maildir/.Archive.2024, not a folder inside another.
    return folder == "INBOX" ? root : root / ("." + folder);
}

} // namespace test_support
