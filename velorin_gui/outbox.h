#pragma once
// The outbox: saved results that have not reached their recipient yet. Each waits as one
// small entry in the data folder's outbox, naming its encrypted result file and holding
// only what the e-mail's text shows anyway (short code, test date, clinician), so nothing
// new lies on the disk unencrypted. An entry leaves the outbox as soon as the mail server
// has accepted its message, so a result is never sent twice.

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
// leaves it waiting.
void send(const Waiting& result);

// The result has reached its recipient by another way (the end page's send button): it
// leaves the outbox, if it was there.
void sent(const std::filesystem::path& result_file);

} // namespace outbox
