// What start-up does with `velorin FILE`: the file is read, parsed, validated and installed
// into a data folder of the fuzzer's own. A refused file must fail with a message; an
// installed record must read back unchanged from "config.json" and from the invitation's
// form of it (the attachment a patient's installation installs).

#include <cstdlib>
#include <stdexcept>

#include "fuzz/fuzz_support.h"
#include "velorin_core/json_input.h"
#include "velorin_core/json_text.h"
#include "velorin_store/config.h"

using nlohmann::ordered_json;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ::setenv("HOME", fuzz_support::folder().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (fuzz_support::folder() / "data").c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path file = fuzz_support::folder() / "input.velorin_config";
    fuzz_support::write_file(file, fuzz_support::as_text(data, size));
    VLGuiConfig::forget_loaded_config();
    try {
        VLGuiConfig::set_config_from_file(file);
    } catch (const std::runtime_error&) {
        return 0; // refused with a message; nothing installed
    }
    const ordered_json installed = VLGuiConfig::get_config();
    VLGuiConfig::forget_loaded_config();
    if (VLGuiConfig::get_config() != installed)
        fuzz_support::broken("config.json does not read back as the installed record");
    const ordered_json attachment = json_input::parse(json_text::dump_utf8(installed), "invitation", file);
    if (attachment != installed)
        fuzz_support::broken("the invitation's form does not read back as the installed record");
    VLGuiConfig::validate(attachment);
    return 0;
}
