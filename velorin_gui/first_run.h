#pragma once
// The first run: an installation with no stored configuration, started without a
// configuration file. A plain window says what a configuration is and how an installation
// gets one, and offers to open a configuration file, which is installed as `velorin FILE`
// would install it.

#include <string>

namespace first_run {

// Installs the catalogue of the system's language when Velorin has one, French otherwise:
// without a configuration nothing names the language yet.
void choose_language();

// What a configuration is and how an installation gets one, in plain words (translated).
std::string explanation();

// Shows the first-run window until a configuration file was installed from it (true) or
// the window was closed (false). GTK must be initialised.
bool run_window();

} // namespace first_run
