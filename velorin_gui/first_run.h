#pragma once
// The first run: an installation with no stored configuration, started without a
// configuration file, or whose stored configuration names a language Velorin cannot show. A
// plain window says what a configuration is and how an installation gets one, and offers to
// open a configuration file, which is installed as `velorin FILE` would install it.

#include <optional>
#include <string>

namespace first_run {

// Installs the catalogue of the system's language when Velorin has one, French otherwise:
// without a configuration nothing names the language yet.
void choose_language();

// What a configuration is and how an installation gets one, in plain words (translated).
std::string explanation();

// The stored configuration's language when Velorin has no catalogue for it: the window could
// not open, and only another configuration mends it. Nothing when the language has one, or
// when no usable configuration is stored (the window's start-up reports what is wrong).
std::optional<std::string> language_without_catalogue();

// Why the stored configuration in `lang` cannot be used, and in which languages another one
// can be made (translated).
std::string language_notice(const std::string& lang);

// Shows the first-run window until a configuration file was installed from it (true) or
// the window was closed (false). A `notice` says first why the stored configuration cannot
// be used. GTK must be initialised.
bool run_window(const std::string& notice = {});

} // namespace first_run
