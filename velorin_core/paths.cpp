/*
 * Works out the data folders afresh on each call and throws rather than return a root without
 * velorin_core. The other two functions build on install_root, so they throw as it does, but
 * velorin_gui itself is not checked.
 */
#include "velorin_core/paths.h"

#include <cstdlib>
#include <stdexcept>

namespace fs = std::filesystem;

namespace paths {

namespace {

bool holds_data(const fs::path& root) {
    std::error_code ec;
    return fs::is_directory(root / "velorin_core", ec);
}

} // namespace

fs::path install_root() {
    // An empty variable counts as unset.
    if (const char* forced = std::getenv("VELORIN_ROOT"); forced && *forced) {
        const fs::path root = fs::absolute(forced);
        if (!holds_data(root))
            throw std::runtime_error("VELORIN_ROOT=" + root.string() + " holds no velorin_core folder");
        return root;
    }
    std::error_code ec;
    // Linux's link to the running binary, independent of how the program was started.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        throw std::runtime_error("cannot find the program's own location: " + ec.message());
    // Example: /opt/v/bin/velorin gives /opt/v/share/velorin.
    const fs::path root = (exe.parent_path() / ".." / "share" / "velorin").lexically_normal();
    if (!holds_data(root))
        throw std::runtime_error("Velorin's data folders are missing: no velorin_core folder in " + root.string());
    return root;
}

fs::path protocol_dir() { return install_root() / "velorin_core"; }

fs::path gui_dir() { return install_root() / "velorin_gui"; }

} // namespace paths
