#pragma once
// The outbox: saved results that have not reached their recipient yet. Each waits as one
// small entry in the data folder's outbox, naming its encrypted result file and holding
// only what the e-mail's text shows anyway (short code, test date, clinician), so nothing
// new lies on the disk unencrypted. An entry leaves the outbox as soon as the mail server
// has accepted its message.
//
// Delivery is at least once, not exactly once: a send that failed after the message's last
// byte (no reply before the time limit, a termination signal, a cut connection) may have
// delivered it, and it waits to be sent again; an entry that cannot be removed is offered
// again at the next start; two copies of the program sending from one data folder can both
// send a waiting result. Every try of a result's e-mail carries the same Message-ID, made
// from the result file's name (see Mailer), by which its recipient tells a repeat from a
// new result.

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace outbox {

// Which e-mail a waiting result goes with: the results to the clinician (patient mode) or
// the report request to the analysis service (clinician mode).
enum class Kind { resultats, compte_rendu };

struct Waiting {
    Kind kind;
    std::filesystem::path result_file;
    nlohmann::ordered_json patient; // the record's fields that the e-mail needs
};

// data directory / Data_Velorin/outbox
std::filesystem::path folder();

// Puts the saved result `result_file` (of the saved `record`) in the outbox; a result
// already waiting is left as it is. Throws std::runtime_error when the entry cannot be
// written.
void keep(Kind kind, const std::filesystem::path& result_file, const nlohmann::ordered_json& record);

// The results waiting, oldest entry first. An entry that cannot be read, or whose result
// file is gone, is logged and left where it is for a person to look at.
std::vector<Waiting> waiting();

// Sends one waiting result with its e-mail. Every try and its outcome are logged; once the
// server has accepted the message the result leaves the outbox. A failed send throws and
// leaves it waiting, even when the server took the message before the failure: the next try
// is then a repeat.
void send(const Waiting& result);

// The result has reached its recipient by another way (the end page's send button): it
// leaves the outbox, if it was there.
void sent(const std::filesystem::path& result_file);

} // namespace outbox
