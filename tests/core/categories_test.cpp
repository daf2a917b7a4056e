// Picture catalogues: which files are catalogued, and what the draws give.

#include "tests/core/ProtocolFolder.h"
#include "velorin_core/Categories.h"
#include "velorin_core/Prealable.h"
#include "velorin_core/constants.h"

#include <algorithm>
#include <set>
#include <sstream>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <gtest/gtest.h>

namespace {

// Paths in the catalogue are the folder argument plus the file name, without this root. The root
// is joined to the folder as it stands, so it has to end in "/": the failures below name FIXTURES
// + "absent/".
const std::string FIXTURES = std::string(CORE_FIXTURES) + "/";

TEST(Catalogue, KeepsOnlyWellNamedSvgFilesUnderTheirTypeNameAndColour) {
    const Categories catalogue(FIXTURES, "catalogue/");
    // The first letter gives the type (V or O), the second the colour (B or G), and the separator,
    // "_" or "-", is dropped: VG-chien.svg becomes Vivant, chien, Gris. "chat" is held once under
    // each type, and "verre" has no Gris file, which the failing draw further down relies on. The
    // whole map is compared, so a well-named file added to the fixture folder has to be added here
    // too.
    const Categories::Catalogue expected = {
        {"Vivant",
         {{"chat", {{"Blanc", "catalogue/VB_chat.svg"}, {"Gris", "catalogue/VG_chat.svg"}}},
          {"chien", {{"Blanc", "catalogue/VB_chien.svg"}, {"Gris", "catalogue/VG-chien.svg"}}}}},
        {"Objet",
         {{"chat", {{"Blanc", "catalogue/OB_chat.svg"}, {"Gris", "catalogue/OG_chat.svg"}}},
          {"lampe", {{"Blanc", "catalogue/OB_lampe.svg"}, {"Gris", "catalogue/OG_lampe.svg"}}},
          {"verre", {{"Blanc", "catalogue/OB_verre.svg"}}}}}};
    EXPECT_EQ(catalogue.categories, expected);
}

// A name no result file could hold is left out with a warning, never carried to the
// moment a test is saved. The separator is one character, whatever its length in bytes.
TEST(Catalogue, LeavesOutEmptyAndNonUtf8NamesWithAWarning) {
    test_helpers::TempDir root;
    const std::filesystem::path folder = root / "pictures";
    std::filesystem::create_directories(folder);
    // A lone \xE9 byte is not valid UTF-8. The literal is split before "chat" because a hex escape
    // takes every hex digit that follows, and "c" is one. Of the seven files, four must be left
    // out and three kept.
    for (const std::string file : {"VB.svg", "VG_.svg",
                                   "OB_caf\xE9"
                                   ".svg",
                                   "OG_café.svg", "VB–chien.svg", "VG_éléphant 🐘.svg",
                                   "VB\xE9"
                                   "chat.svg"})
        test_helpers::write_file(folder / file, "<svg/>");
    std::ostringstream log;
    // The default logger is shared by the whole process and the new sink writes into the local
    // stream, so the previous logger is put back as soon as the catalogue is built.
    const auto previous = spdlog::default_logger();
    spdlog::set_default_logger(
        std::make_shared<spdlog::logger>("test", std::make_shared<spdlog::sinks::ostream_sink_mt>(log)));
    const Categories catalogue(root.path().string() + "/", "pictures/");
    spdlog::set_default_logger(previous);

    const Categories::Catalogue expected = {
        {"Vivant",
         {{"chien", {{"Blanc", "pictures/VB–chien.svg"}}}, {"éléphant 🐘", {{"Gris", "pictures/VG_éléphant 🐘.svg"}}}}},
        {"Objet", {{"café", {{"Gris", "pictures/OG_café.svg"}}}}}};
    EXPECT_EQ(catalogue.categories, expected);
    const std::string warnings = log.str();
    for (const std::string expected_warning :
         {"The picture file pictures/VB.svg is left out of the catalogue: its picture name is empty",
          "The picture file pictures/VG_.svg is left out of the catalogue: its picture name is empty",
          "The picture file pictures/OB_caf\\xE9.svg is left out of the catalogue: its name is not valid UTF-8",
          "The picture file pictures/VB\\xE9chat.svg is left out of the catalogue: its name is not valid UTF-8"})
        EXPECT_NE(warnings.find(expected_warning), std::string::npos) << warnings;
    // The searches above only prove that the four warnings are there; counting the lines proves
    // that the three good files raised none.
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(), '\n'), 4) << warnings;
}

TEST(Catalogue, BadFoldersAndDrawsFailNamingTheFolderTheCountOrThePicture) {
    EXPECT_NE(failure_of([] { Categories(FIXTURES, "absent/"); }).find(FIXTURES + "absent/"), std::string::npos);
    const Categories catalogue(FIXTURES, "catalogue/");
    // The counts are in the order VB, VG, OB, OG. Names are distinct within a type, so two white
    // and one grey need 2 + 1 = 3 living names, and the fixture has chat and chien.
    EXPECT_EQ(failure_of([&] { catalogue.tire(2, 1, 0, 0); }),
              "picture folder " + FIXTURES + "catalogue/ holds 2 \"Vivant\" pictures, 3 are needed");
    // Three objects out of exactly three names means "verre" is drawn whatever the random order,
    // so the message is certain.
    EXPECT_EQ(failure_of([&] { catalogue.tire(0, 0, 0, 3); }),
              "picture folder " + FIXTURES + "catalogue/ has no \"Gris\" file for the \"Objet\" picture \"verre\"");
}

TEST(Catalogue, StartUpFailsOnAMissingPictureFolderOrADemoFolderTooSmallForThePreTest) {
    test_helpers::TempDir dir;
    test_helpers::write_file(dir / "config.json", fixed_settings().dump());
    constants::load(dir.path());
    EXPECT_NE(failure_of(Categories::load_catalogues).find("Items_images_test_classes/"), std::string::npos);

    ProtocolFolder two_each(fixed_settings(), 12, 2);
    const std::filesystem::path demos = two_each.path() / "Images/Items_images_demos";
    // The pre-test's draw needs two names of each type, each in both colours.
    for (const char* file : {"OG_demo0.svg", "OG_demo1.svg"})
        std::filesystem::remove(demos / file);
    // Loading accepts a name that lacks a colour; the draw is what fails. Both grey objects are
    // gone, so it fails whichever name comes up, and the expected text stops before the number.
    Categories::load_catalogues();
    EXPECT_NE(failure_of(Prealable::load).find("has no \"Gris\" file for the \"Objet\" picture \"demo"),
              std::string::npos);
    for (const char* file : {"VB_demo1.svg", "VG_demo1.svg"})
        std::filesystem::remove(demos / file);
    // Only demo0 is left as a living name. The grey objects are still missing, so this also shows
    // that the living count is reported first.
    Categories::load_catalogues();
    EXPECT_NE(failure_of(Prealable::load).find("holds 1 \"Vivant\" pictures, 2 are needed"), std::string::npos);
}

TEST(Tire, GivesTheAskedColoursOnDistinctNamesInRandomOrder) {
    ProtocolFolder folder;
    std::set<std::string> first_kinds;
    for (int draw = 0; draw < 200; ++draw) {
        const std::vector<Picture> pictures = Categories::CatDemos().tire(2, 1, 1, 0);
        ASSERT_EQ(pictures.size(), 4u);
        std::multiset<std::string> kinds;
        std::set<std::string> living_names;
        for (const Picture& picture : pictures) {
            kinds.insert(picture.type.substr(0, 1) + picture.colour.substr(0, 1));
            // The stem is the kind, a one-byte separator and the name, so three characters are
            // dropped before the path is looked up again.
            const std::string name = std::filesystem::path(picture.path).stem().string().substr(3);
            EXPECT_EQ(Categories::CatDemos().path_of(picture.type, name, picture.colour), picture.path);
            if (picture.type == "Vivant")
                living_names.insert(name);
        }
        EXPECT_EQ(kinds, (std::multiset<std::string>{"VB", "VB", "VG", "OB"}));
        EXPECT_EQ(living_names.size(), 3u);
        first_kinds.insert(pictures.front().type + pictures.front().colour);

        std::multiset<std::string> one_each;
        for (const Picture& picture : Categories::CatDemos().tire())
            one_each.insert(picture.type + picture.colour);
        EXPECT_EQ(one_each, (std::multiset<std::string>{"VivantBlanc", "VivantGris", "ObjetBlanc", "ObjetGris"}));
    }
    // With an even shuffle the one VG or the one OB comes first in a quarter of the draws; missing
    // either in 200 draws has a chance of about 0.75^200, or 1e-25.
    EXPECT_EQ(first_kinds.size(), 3u) << "the living and object entries are not shuffled together";
}

} // namespace
