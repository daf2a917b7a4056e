#pragma once
// The outbox in the window: the first page says when saved results wait to be sent and
// offers "Envoyer les résultats"; the end pages' sends keep the outbox up to date.

#include <filesystem>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "velorin_gui/outbox.h"

class TestRunner;

namespace gui {

// Adds the notice to the mode's first page of `stack` (hidden while nothing waits) and
// refreshes it each time that page is shown.
void add_outbox_notice(GtkStack* stack);

// After a save in patient mode: the result waits in the outbox until the clinician has it.
void keep_saved_result(TestRunner& runner);

// After the end page's send of the saved result: once it has gone it leaves the outbox; a
// report request that failed waits there, to be offered from the first page.
void saved_result_send_ended(outbox::Kind kind, const std::filesystem::path& result_file,
                             const nlohmann::ordered_json& record, bool gone);

} // namespace gui
