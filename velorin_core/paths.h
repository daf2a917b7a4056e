#pragma once
// Where the program's data folders are: found from the executable's own location,
// never from the working directory, so an installed tree can be moved as a whole.

#include <filesystem>

namespace paths {

// Folder that holds "velorin_core/", "velorin_gui/" and "VERSION". The environment
// variable VELORIN_ROOT overrides it (tests point it at the source tree); otherwise it
// is "../share/velorin" from the executable's folder, in the build tree as in an
// installed one. Throws std::runtime_error naming the place it looked when it holds no
// data.
std::filesystem::path install_root();

std::filesystem::path protocol_dir(); // install_root() / "velorin_core"
std::filesystem::path gui_dir();      // install_root() / "velorin_gui"

} // namespace paths
