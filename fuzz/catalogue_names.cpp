// Picture file names as the catalogue reads them: a name it keeps must be a picture name
// that a result file can hold (not empty, valid UTF-8) under a known type and colour.

#include "fuzz/fuzz_support.h"
#include "velorin_core/Categories.h"
#include "velorin_core/json_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string file(fuzz_support::as_text(data, size));
    fuzz_support::folder(); // silences the log's warnings
    const std::optional<Categories::Entry> entry = Categories::catalogue_entry("Items_images_demos/", file);
    if (!entry)
        return 0;
    if (entry->name.empty() || !json_text::is_utf8(entry->name))
        fuzz_support::broken("a catalogued picture name is empty or not UTF-8");
    if (entry->path != "Items_images_demos/" + file || !file.ends_with(entry->name + ".svg"))
        fuzz_support::broken("a catalogued path or name does not come from the file name");
    if ((entry->type != "Vivant" && entry->type != "Objet") || (entry->colour != "Blanc" && entry->colour != "Gris"))
        fuzz_support::broken("a catalogued picture has an unknown type or colour");
    // What the trial record stores for the picture, as a result file writes it.
    json_text::dump_utf8(nlohmann::ordered_json::array({entry->path, entry->type, entry->colour}));
    return 0;
}
