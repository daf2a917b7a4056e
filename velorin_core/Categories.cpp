/*
 * Indexes folders of .svg pictures and draws random selections from them. The constructor passes
 * each file name through catalogue_entry and files the result by type, name and colour; tire then
 * draws distinct names, deals them shuffled colours and looks up each path. Two catalogues, one
 * for tests and one for demos, are shared by the whole program: load_catalogues must run before
 * CatImages or CatDemos, which throw otherwise. The shuffles all use the generator of
 * choiximagesstimora3, so the order of the draws affects their outcome.
 */
#include "velorin_core/Categories.h"

#include "velorin_core/choiximagesstimora3.h"
#include "velorin_core/constants.h"
#include "velorin_core/json_text.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string_view>

#include <spdlog/spdlog.h>

namespace fs = std::filesystem;

// Gives an array, not an object, so readers depend on the order path, type, colour.
void to_json(nlohmann::ordered_json& j, const Picture& picture) {
    j = nlohmann::ordered_json::array({picture.path, picture.type, picture.colour});
}

namespace {

// Ties the two-letter code that opens a file name to the type and colour used as catalogue keys.
struct Kind {
    const char* code;
    const char* type;
    const char* colour;
};
// These type and colour strings must match those in tire and colour_sequence, or path_of and
// draw_names find nothing.
constexpr Kind KINDS[] = {
    {"VB", "Vivant", "Blanc"}, {"VG", "Vivant", "Gris"}, {"OB", "Objet", "Blanc"}, {"OG", "Objet", "Gris"}};

// Bytes of the UTF-8 character that starts with `lead`.
std::size_t utf8_length(char lead) {
    // char may be signed: without the cast, a lead byte such as 0xC3 would be negative and pass
    // for a one-byte character. As it is, 0xC3 gives 2.
    const auto byte = static_cast<unsigned char>(lead);
    return byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
}

// The counts are exact and only the order is random: (2, 1) gives two "Blanc" and one "Gris" in
// some order.
std::vector<std::string> colour_sequence(std::size_t blanc, std::size_t gris) {
    std::vector<std::string> colours(blanc, "Blanc");
    colours.insert(colours.end(), gris, "Gris");
    std::shuffle(colours.begin(), colours.end(), choiximagesstimora3::generator());
    return colours;
}

// Returns the pointer by reference so that load_catalogues can fill it; it is null until then.
std::unique_ptr<Categories>& cat_images() {
    static std::unique_ptr<Categories> catalogue;
    return catalogue;
}

std::unique_ptr<Categories>& cat_demos() {
    static std::unique_ptr<Categories> catalogue;
    return catalogue;
}

// The reference returned lasts until load_catalogues runs again, which destroys the former
// catalogue.
const Categories& loaded(const std::unique_ptr<Categories>& catalogue) {
    if (!catalogue)
        throw std::runtime_error(
            "the picture catalogues are not loaded: Categories::load_catalogues must run at start-up");
    return *catalogue;
}

} // namespace

// The two parts are joined as they stand, so root must end with a separator.
Categories::Categories(const std::string& root, const std::string& sub_folder) : folder(root + sub_folder) {
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error)
        throw std::runtime_error("picture folder " + folder + " cannot be read: " + error.message());
    for (const fs::directory_entry& entry : entries)
        if (const std::optional<Entry> picture = catalogue_entry(sub_folder, entry.path().filename().string()))
            categories[picture->type][picture->name][picture->colour] = picture->path;
}

std::optional<Categories::Entry> Categories::catalogue_entry(const std::string& sub_folder, const std::string& file) {
    constexpr std::string_view extension = ".svg";
    if (!file.ends_with(extension))
        return std::nullopt;
    // The comparison is case-sensitive. The extension check above ensures at least four
    // characters, so reading file[2] below stays within the name.
    const auto kind = std::find_if(std::begin(KINDS), std::end(KINDS),
                                   [&](const Kind& known) { return file.compare(0, 2, known.code) == 0; });
    if (kind == std::end(KINDS))
        return std::nullopt;
    // Checked after the kind, so unrelated files are passed over without a warning. The path ends
    // up in JSON through to_json, and nlohmann's default dump throws on invalid UTF-8.
    if (!json_text::is_utf8(file)) {
        SPDLOG_WARN("The picture file {}{} is left out of the catalogue: its name is not valid UTF-8", sub_folder,
                    json_text::printable(file));
        return std::nullopt;
    }
    // The third character only separates the kind code from the name, whatever it is.
    const std::size_t start = std::min(file.size(), 2 + utf8_length(file[2]));
    // For "VB_chat.svg", 11 characters long, start is 3 and end is 7, giving "chat". For "VB.svg"
    // start is 3 and end is 2, so the name counts as empty.
    const std::size_t end = file.size() - extension.size();
    if (start >= end) {
        SPDLOG_WARN("The picture file {}{} is left out of the catalogue: its picture name is empty", sub_folder, file);
        return std::nullopt;
    }
    // The path leaves out the root folder: it starts at sub_folder.
    return Entry{kind->type, file.substr(start, end - start), kind->colour, sub_folder + file};
}

std::vector<std::string> Categories::draw_names(const std::string& type, std::size_t count) const {
    std::vector<std::string> names;
    if (const auto found = categories.find(type); found != categories.end())
        for (const auto& [name, files] : found->second)
            names.push_back(name);
    // Needed before resize, which would pad a short list with empty names. The count ignores
    // colours; a name lacking the colour dealt to it makes path_of throw.
    if (names.size() < count)
        throw std::runtime_error("picture folder " + folder + " holds " + std::to_string(names.size()) + " \"" + type +
                                 "\" pictures, " + std::to_string(count) + " are needed");
    std::shuffle(names.begin(), names.end(), choiximagesstimora3::generator());
    names.resize(count);
    return names;
}

// Returns a reference into the catalogue, valid only as long as the catalogue itself.
const std::string& Categories::path_of(const std::string& type, const std::string& name,
                                       const std::string& colour) const {
    const auto by_type = categories.find(type);
    if (by_type != categories.end()) {
        const auto by_name = by_type->second.find(name);
        if (by_name != by_type->second.end()) {
            const auto by_colour = by_name->second.find(colour);
            if (by_colour != by_name->second.end())
                return by_colour->second;
        }
    }
    throw std::runtime_error("picture folder " + folder + " has no \"" + colour + "\" file for the \"" + type +
                             "\" picture \"" + name + "\"");
}

// Within a draw a name serves once per type, so the same picture does not come up in both colours.
// With nVB 2 and nVG 1, three "Vivant" names are drawn, and chance decides which one is "Gris".
std::vector<Picture> Categories::tire(std::size_t nVB, std::size_t nVG, std::size_t nOB, std::size_t nOG) const {
    std::vector<Picture> drawn;
    const auto add_type = [&](const std::string& type, std::size_t blanc, std::size_t gris) {
        const std::vector<std::string> names = draw_names(type, blanc + gris);
        const std::vector<std::string> colours = colour_sequence(blanc, gris);
        for (std::size_t i = 0; i < names.size(); ++i)
            drawn.push_back({path_of(type, names[i], colours[i]), type, colours[i]});
    };
    add_type("Vivant", nVB, nVG);
    add_type("Objet", nOB, nOG);
    // Without this last shuffle all "Vivant" pictures would come before the "Objet" ones.
    std::shuffle(drawn.begin(), drawn.end(), choiximagesstimora3::generator());
    return drawn;
}

void Categories::load_catalogues() {
    const std::string img_dir = constants::IMG_DIR();
    cat_images() = std::make_unique<Categories>(img_dir, "Items_images_test_classes/");
    cat_demos() = std::make_unique<Categories>(img_dir, "Items_images_demos/");
}

const Categories& Categories::CatImages() { return loaded(cat_images()); }

const Categories& Categories::CatDemos() { return loaded(cat_demos()); }
