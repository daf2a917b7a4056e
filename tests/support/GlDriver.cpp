#include "tests/support/GlDriver.h"

#include <dlfcn.h>
#include <link.h>

#include <string>
#include <vector>

namespace test_support {

void pinGlDrivers() {
    std::vector<std::string> drivers;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* found) {
            const std::string path = info->dlpi_name != nullptr ? info->dlpi_name : "";
            if (path.ends_with("_dri.so")) {
                static_cast<std::vector<std::string>*>(found)->push_back(path);
            }
            return 0;
        },
        &drivers);
    for (const std::string& path : drivers) {
        // Takes one more reference and marks the library never to be unloaded; the handle is
        // deliberately kept for the life of the process.
        dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
}

} // namespace test_support
