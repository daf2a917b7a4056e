#pragma once
// Translation of everything the interface shows or sends, through the message catalogue
// of the domain "velorin-glade" of the configured language, read from the interface
// folder's "locale/" whatever the system's own locale.

#include <filesystem>
#include <string>
#include <string_view>

namespace translation {

inline constexpr const char* APP_NAME = "velorin-glade";

// Installs the catalogue of `new_lang` (full name first, then its more general forms) as the
// translation of every later text. Throws std::runtime_error naming the language and the
// folder when no catalogue is found.
void change_lang(const std::string& new_lang);

// The installed translation of a French source text; the text itself when the catalogue has
// no entry (or before change_lang).
std::string tr(std::string_view french);

} // namespace translation
