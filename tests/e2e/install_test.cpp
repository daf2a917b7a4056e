// The installed tree: `cmake --install` to a prefix lays out the programs, the engine
// library, the data folders, the catalogues, the font, the desktop entry and its icon; the
// programs find their library and their data from their own location, so the tree still
// runs once moved, up to the program's window on an X server.

#include "tests/e2e/ProgramUnderTest.h"
#include "tests/support/XvfbServer.h"
#include "tests/support/test_helpers.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using test_helpers::run_process;

namespace {

const char* const INSTALLED_FILES[] = {
    "bin/velorin",
    "bin/velorin-setup",
    "bin/velorin-service",
    "lib/libstimora.so.1",
    "share/velorin/VERSION",
    "share/velorin/velorin_core/config.json",
    "share/velorin/velorin_core/public.pem",
    "share/velorin/velorin_core/Images/LICENSE-pictures.txt",
    "share/velorin/velorin_core/Images/slides/clic.svg",
    "share/velorin/velorin_core/Images/buttons/next-bleu.svg",
    "share/velorin/velorin_core/Images/Items_images_demos/VB_chameau.svg",
    "share/velorin/velorin_core/Images/Items_images_test_classes/OG_velo.svg",
    "share/velorin/velorin_gui/mail_settings.json",
    "share/velorin/velorin_gui/email_patient.html",
    "share/velorin/velorin_gui/email_clinicien.html",
    "share/velorin/velorin_gui/email_request_report.html",
    "share/velorin/velorin_gui/email_patient.en.html",
    "share/velorin/velorin_gui/email_clinicien.en.html",
    "share/velorin/velorin_gui/window_main.glade",
    "share/velorin/velorin_gui/style.css",
    "share/velorin/velorin_gui/correspondances.css",
    "share/velorin/velorin_gui/logo_vl.png",
    "share/velorin/velorin_gui/Images/star_solid.svg",
    "share/velorin/velorin_gui/Images/star_empty.svg",
    "share/velorin/velorin_gui/locale/fr/LC_MESSAGES/velorin-glade.mo",
    "share/velorin/velorin_gui/locale/en/LC_MESSAGES/velorin-glade.mo",
    "share/velorin/velorin_service/locale/fr/LC_MESSAGES/velorin-service.mo",
    "share/velorin/velorin_service/locale/en/LC_MESSAGES/velorin-service.mo",
    "share/velorin/fonts/Poppins_400Regular.ttf",
    "share/velorin/fonts/Poppins_600SemiBold.ttf",
    "share/velorin/fonts/Poppins_700Bold.ttf",
    "share/velorin/fonts/OFL.txt",
    "share/applications/velorin.desktop",
    "share/icons/hicolor/scalable/apps/velorin.svg",
    "share/mime/packages/velorin.xml",
    "share/metainfo/org.velorin.Velorin.metainfo.xml",
    "share/man/man1/velorin.1.gz",
    "share/man/man1/velorin-setup.1.gz",
    "share/man/man1/velorin-service.1.gz",
    "share/doc/velorin/copyright",
};

TEST(Installation, RelocatableTreeRunsWhereverItIsMoved) {
    const test_helpers::TempDir folder;
    const fs::path prefix = folder / "prefix";
    const auto installed = run_process({CMAKE_COMMAND, "--install", VELORIN_BUILD_DIR, "--prefix", prefix.string()});
    ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;

    for (const char* file : INSTALLED_FILES)
        EXPECT_TRUE(fs::is_regular_file(prefix / file)) << file << " was not installed";
    // Development aids stay in the build tree.
    for (const char* aid : {"bin/velorin-print-test", "bin/velorin-contact-sheet"})
        EXPECT_FALSE(fs::exists(prefix / aid)) << aid << " was installed";
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(prefix / "share/velorin")) {
        const fs::path extension = entry.path().extension();
        EXPECT_FALSE(extension == ".cpp" || extension == ".h" || entry.path().filename() == "CMakeLists.txt")
            << entry.path() << ": source files have no place in an installed tree";
    }
    const auto validated =
        run_process({"/usr/bin/desktop-file-validate", (prefix / "share/applications/velorin.desktop").string()});
    EXPECT_EQ(validated.exit_code, 0) << validated.out << validated.err;

    // Moved as a whole, with nothing pointing at the source or build tree.
    const fs::path moved = folder / "elsewhere" / "velorin";
    fs::create_directories(moved.parent_path());
    fs::rename(prefix, moved);
    unsetenv("VELORIN_ROOT");

    const auto libraries = run_process({"/usr/bin/ldd", (moved / "bin/velorin").string()});
    ASSERT_EQ(libraries.exit_code, 0) << libraries.err;
    EXPECT_NE(libraries.out.find("libstimora.so.1 => " + (moved / "bin/../lib/libstimora.so.1").string()),
              std::string::npos)
        << libraries.out;

    // The protocol folder and the picture catalogues of the moved tree are whole: the build
    // tree's printed test generates a test from them.
    setenv("VELORIN_ROOT", (moved / "share/velorin").c_str(), 1);
    const auto printed = run_process({VELORIN_BUILD_DIR "/bin/velorin-print-test", "C", "OG"});
    unsetenv("VELORIN_ROOT");
    ASSERT_EQ(printed.exit_code, 0) << printed.out << printed.err;
    std::istringstream lines(printed.out);
    int trials = 0;
    for (std::string line; std::getline(lines, line);)
        trials += line.find("Items_images_test_classes/") != std::string::npos ? 1 : 0;
    EXPECT_EQ(trials, 20) << printed.out;

    const auto version = run_process({(moved / "bin/velorin").string(), "--version"});
    EXPECT_EQ(version.exit_code, 0) << version.err;
    EXPECT_EQ(version.out, "velorin " + test_helpers::read_file(moved / "share/velorin/VERSION"));

    // The program itself: installing a configuration, then the window on its first page, up
    // to the operator's quitting. Mail is not sent, so the account needs no real values. The
    // program sees only the system's own fonts, as on a machine where Poppins was never
    // installed: the window must draw with the tree's copy.
    const fs::path configuration = folder / "cabinet.velorin_config";
    test_helpers::write_file(configuration,
                             R"({"clinicien": "Dr Installé", "limites_age": [13, 65], )"
                             R"("mailing": {"smtp_server": "c2VydmVy", "smtp_port": 465, )"
                             R"("login": "bG9naW4=", "pwd": "cHdk"}, "lang": "fr", "type": "clinicien"})");
    const fs::path fonts_conf = folder / "fonts.conf";
    test_helpers::write_file(fonts_conf, "<?xml version=\"1.0\"?>\n<fontconfig><dir>/usr/share/fonts</dir><cachedir>" +
                                             (folder / "font-cache").string() + "</cachedir></fontconfig>\n");
    const test_support::XvfbServer server(1280, 720);
    e2e::ProgramUnderTest program({folder / "home",
                                   moved / "bin/velorin",
                                   {configuration.string()},
                                   {{"DISPLAY", server.display()}, {"FONTCONFIG_FILE", fonts_conf.string()}}});
    ASSERT_TRUE(program.window().wait_for_page("login_clinicien")) << program.output();
    EXPECT_EQ(program.window().text("code_clinicien"), "Dr Installé");
    EXPECT_EQ(program.window().font("login_clinicien_title"), "Poppins");
    program.window().click("login_clinicien_quit");
    EXPECT_EQ(program.wait_for_end(), 0) << program.output();
}

} // namespace
