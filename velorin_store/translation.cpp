#include "velorin_store/translation.h"

#include <optional>

#include "velorin_core/paths.h"
#include "velorin_store/message_catalogue.h"

namespace translation {

namespace {
// Installed once at start-up, before anything shows a text; read on the interface's thread.
std::optional<MessageCatalogue> installed;
} // namespace

void change_lang(const std::string& new_lang) {
    installed = MessageCatalogue::open(paths::gui_dir() / "locale", APP_NAME, new_lang);
}

std::string tr(std::string_view french) { return installed ? installed->translate(french) : std::string(french); }

} // namespace translation
