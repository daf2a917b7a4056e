#pragma once
// `velorin-service serve`: answers the report requests of the results mailbox by itself.
//
// Each message of the inbox goes through four steps, each recorded before the next begins,
// so that a process killed at any moment, a mail server that refuses or hangs and a
// database that goes away lose nothing and repeat only what must be repeated:
//   1. take: the message's row in the database is locked for this process (another
//      process skips it; a killed process lets it go with its connection);
//   2. store: each result file attached is decrypted, checked and stored with its trials
//      in one transaction, unless a result of that file name is stored already;
//   3. answer: the report goes to the clinician's address held in the record, unless the
//      database records it as mailed for that request; once the SMTP server has accepted
//      it, the database records it;
//   4. mark: the message's row is marked done (or rejected) and the message moved to the
//      folder of that name, then the mark committed; a process killed before the commit
//      leaves a message already moved, whose row alone stays unfinished.
// A failure before the mark leaves the message in the inbox, to be taken again at the next
// poll; steps already recorded are then skipped. Only a kill between the SMTP server's
// acceptance and the record of it mails a report twice, with the same Message-ID.

#include <filesystem>

namespace serve {

// Runs until a termination signal (SIGTERM, SIGINT); returns the exit status. Throws
// std::runtime_error when the configuration or the private key is refused.
int run(const std::filesystem::path& config_file);

} // namespace serve
