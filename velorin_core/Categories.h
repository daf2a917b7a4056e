#pragma once
// The stimulus pictures: two folders turned into catalogues that map each picture name to
// its file on each background colour, and random draws from them. The test catalogue
// feeds the tests proper; the demo catalogue feeds the pre-test and the learning phases,
// so the patient never practises on a picture of a test.

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// One drawn picture: its path relative to IMG_DIR, "Vivant" or "Objet", "Blanc" or "Gris".
struct Picture {
    std::string path;
    std::string type;
    std::string colour;
    bool operator==(const Picture&) const = default;
};
// The trial record's `img`: [path, type, colour].
void to_json(nlohmann::ordered_json& j, const Picture& picture);

class Categories {
public:
    // type ("Vivant", "Objet") -> picture name -> colour ("Blanc", "Gris") -> relative path
    using Catalogue = std::map<std::string, std::map<std::string, std::map<std::string, std::string>>>;

    // The pictures in root + sub_folder (root absolute and ending in "/", sub_folder ending
    // in "/"). Files are named kind code ("VB", "VG", "OB", "OG"), one separator character,
    // picture name, ".svg"; anything else is left out. Throws std::runtime_error naming the
    // folder when it is missing.
    Categories(const std::string& root, const std::string& sub_folder);

    // Where one file of sub_folder goes in the catalogue.
    struct Entry {
        std::string type;   // "Vivant" or "Objet"
        std::string name;   // never empty, always valid UTF-8
        std::string colour; // "Blanc" or "Gris"
        std::string path;   // sub_folder + file
    };
    // The entry for a file named `file`, or nothing when it is no picture file. A picture
    // file whose name is empty ("VB.svg") or not valid UTF-8 (which no result file could
    // hold) is left out with a warning in the log.
    static std::optional<Entry> catalogue_entry(const std::string& sub_folder, const std::string& file);

    // nVB + nVG + nOB + nOG pictures in random order: distinct names within each type, each
    // colour exactly as often as asked. Throws std::runtime_error naming the folder and the
    // counts when a type has too few names, or the name and colour when a file is missing.
    std::vector<Picture> tire(std::size_t nVB = 1, std::size_t nVG = 1, std::size_t nOB = 1, std::size_t nOG = 1) const;

    // `count` distinct names of `type`, uniformly at random, in random order.
    std::vector<std::string> draw_names(const std::string& type, std::size_t count) const;
    // The relative path of a name in a colour; throws when the catalogue has no such file.
    const std::string& path_of(const std::string& type, const std::string& name, const std::string& colour) const;

    Catalogue categories;

    // The two catalogues of the program, built once at start-up by load_catalogues()
    // (after constants::load) from the protocol folder's Images/ folder.
    static void load_catalogues();
    static const Categories& CatImages();
    static const Categories& CatDemos();

private:
    std::string folder; // root + sub_folder, for error messages
};
