#pragma once
// The patient report: for each result file, a section of one page (identification, rating,
// pre-test and the figures of tests A, B and C) and, when a test proper was run, a second
// page of plots; several files make one PDF, a section after the other. French by default,
// or in the language of another catalogue of the service.

#include "tools/service/record_values.h"
#include "tools/service/scoring.h"
#include "velorin_store/message_catalogue.h"

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace report {

inline constexpr const char* CATALOGUE_DOMAIN = "velorin-service";

// The service's compiled catalogues: "velorin_service/locale" in the program's data folder
// (paths::install_root), in the build tree as in an installed tree.
std::filesystem::path locale_dir();

// The catalogue of `lang` ("fr", "en"). Throws std::runtime_error naming the language when
// the service has none for it.
MessageCatalogue open_catalogue(const std::string& lang);

// The report's PDF bytes: one section per record, in the order given, each beginning on a
// new page with its own page numbers and its own entry in the document's outline.
std::string render(const std::vector<scoring::Scored>& records, const MessageCatalogue& catalogue,
                   const record_values::Vocabulary& vocabulary);

} // namespace report
