#include "tests/support/TestServers.h"

namespace fs = std::filesystem;

namespace test_support {

namespace {

fs::path made(const fs::path& folder) {
    fs::create_directories(folder);
    return folder;
}

} // namespace

TestServers::TestServers()
    : authority(made(folder / "authority")), smtp_certificate(authority.issue("smtp-127-0-0-1", "IP:127.0.0.1")),
      smtp(made(folder / "smtp"), smtp_certificate), imap(made(folder / "imap"), authority),
      database(folder / "postgres") {}

TestServers& TestServers::shared() {
    // Ended with the program's other statics, before the sanitizers' checks at exit.
    static TestServers servers;
    return servers;
}

} // namespace test_support
