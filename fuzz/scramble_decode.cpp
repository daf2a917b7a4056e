// Unscrambling the mail account values that a configuration file carries: any text must
// either unscramble to valid UTF-8 or fail with a message, and scrambling a value again
// must give back the same value.

#include <stdexcept>

#include "fuzz/fuzz_support.h"
#include "velorin_core/json_text.h"
#include "velorin_store/mailing.h"

namespace {

const mailing::ScrambleKey key{0x9f, 0x21, 0xf2, 0xd9, 0x2d, 0x4a, 0x4a, 0x7c,
                               0x8c, 0x7f, 0x6e, 0xbd, 0xa1, 0x90, 0x34, 0x2c};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz_support::as_text(data, size);
    // The input as a stored value.
    try {
        const std::string clear = mailing::decode(input, key);
        if (!json_text::is_utf8(clear))
            fuzz_support::broken("a stored value unscrambled to text that is not UTF-8");
        if (mailing::decode(mailing::encode(clear, key), key) != clear)
            fuzz_support::broken("an unscrambled value does not survive scrambling again");
    } catch (const std::runtime_error&) {
    }
    // The input as a value to store: every UTF-8 text comes back as it was.
    if (json_text::is_utf8(input) && mailing::decode(mailing::encode(input, key), key) != input)
        fuzz_support::broken("a UTF-8 value does not survive scrambling");
    return 0;
}
