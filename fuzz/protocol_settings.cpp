// The protocol settings file as start-up reads it, and every use the battery makes of its
// members: the engine's millisecond values, the learning and test foreperiods. A bad file
// or member must fail with a message; whatever passes must fit the engine's unsigned
// 32-bit milliseconds.

#include <stdexcept>

#include "fuzz/fuzz_support.h"
#include "velorin_core/TestA.h"
#include "velorin_core/choiximagesstimora3.h"
#include "velorin_core/constants.h"

namespace {

// Runs one use of the settings; a refusal with a message is a fine outcome.
template <typename Use> void try_use(Use use) {
    try {
        use();
    } catch (const std::runtime_error&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path file = fuzz_support::folder() / "config.json";
    fuzz_support::write_file(file, fuzz_support::as_text(data, size));
    try {
        constants::load_settings(file);
    } catch (const std::runtime_error&) {
        return 0;
    }
    for (const char* key : {"click_wait_time", "twait2"})
        try_use([&] { constants::setting_ms(key); });
    try_use([] { TestA::learning_foreperiod_ms(); });
    for (const char* kind : {"short", "long", "any"})
        try_use([&] { TestA::test_foreperiod_ms(choiximagesstimora3::randomtime(kind)); });
    return 0;
}
