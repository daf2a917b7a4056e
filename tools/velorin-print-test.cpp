// Development aid: prints one generated test proper as the battery would run it.
//
//   velorin-print-test A
//   velorin-print-test B B|G
//   velorin-print-test C VB|VG|OB|OG
//
// One line per trial: position, kind code, foreperiod in seconds marked short (under the
// protocol's "tlongmin") or long, and the picture. The protocol folder is found as the
// program finds it.

#include "velorin_core/Categories.h"
#include "velorin_core/choiximagesstimora3.h"
#include "velorin_core/constants.h"
#include "velorin_core/paths.h"

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace {

int usage() {
    std::fprintf(stderr, "usage: velorin-print-test A | B {B|G} | C {VB|VG|OB|OG}\n");
    return 2;
}

bool valid(const std::string& test, const std::string& demand) {
    if (test == "A")
        return demand.empty();
    if (test == "B")
        return demand == "B" || demand == "G";
    if (test == "C")
        return demand == "VB" || demand == "VG" || demand == "OB" || demand == "OG";
    return false;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args.size() > 2)
        return usage();
    const std::string test = args[0];
    const std::string demand = args.size() == 2 ? args[1] : "";
    if (!valid(test, demand))
        return usage();
    try {
        constants::load(paths::protocol_dir());
        Categories::load_catalogues();
        const double long_from = constants::setting_seconds("tlongmin");
        const std::vector<choiximagesstimora3::TestItem> generated =
            choiximagesstimora3::randomtest(test, demand, Categories::CatImages());
        std::printf("test %s%s%s: %zu trials\n", test.c_str(), demand.empty() ? "" : ", target ", demand.c_str(),
                    generated.size());
        for (std::size_t i = 0; i < generated.size(); ++i) {
            const choiximagesstimora3::TestItem& item = generated[i];
            const std::string kind = item.picture.type.substr(0, 1) + item.picture.colour.substr(0, 1);
            std::printf("%2zu  %s  %-5s %6.3f s  %s\n", i, kind.c_str(), item.foreperiod < long_from ? "short" : "long",
                        item.foreperiod, item.picture.path.c_str());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velorin-print-test: %s\n", e.what());
        return 1;
    }
    return 0;
}
