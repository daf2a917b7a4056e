// The Debian package that scripts/package builds (the test fixture "velorin_package" runs
// it first): what it holds, that its declared dependencies cover every shared library its
// programs need, that lintian finds no error in it; then, as root, installed with apt-get,
// run from the installed programs on an X server, and purged without a trace outside the
// user's data folder.

#include "tests/e2e/ProgramUnderTest.h"
#include "tests/support/XvfbServer.h"
#include "tests/support/test_helpers.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using test_helpers::run_process;

namespace {

const char* const PROGRAMS[] = {"velorin", "velorin-setup", "velorin-service"};
const char* const MIME_TYPE = "application/x-velorin-config";

fs::path built_package() {
    std::vector<fs::path> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(PACKAGE_BUILD_DIR))
        if (entry.path().filename().string().starts_with("velorin_") && entry.path().extension() == ".deb")
            found.push_back(entry.path());
    if (found.size() != 1)
        throw std::runtime_error(std::string("expected one velorin_*.deb in ") + PACKAGE_BUILD_DIR + ", found " +
                                 std::to_string(found.size()) + " (scripts/package builds it)");
    return found.front();
}

std::string field(const fs::path& package, const std::string& name) {
    const auto shown = run_process({"/usr/bin/dpkg-deb", "--field", package.string(), name});
    if (shown.exit_code != 0)
        throw std::runtime_error("dpkg-deb cannot read " + package.string() + ": " + shown.err);
    std::string value = shown.out;
    value.erase(value.find_last_not_of("\n") + 1);
    return value;
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, separator);) {
        part.erase(0, part.find_first_not_of(" \n"));
        part.erase(part.find_last_not_of(" \n") + 1);
        if (!part.empty())
            parts.push_back(part);
    }
    return parts;
}

// One alternative of a dependency: "libc6 (>= 2.34)" -> {"libc6", ">=", "2.34"}.
struct Relation {
    std::string package;
    std::string op;
    std::string version;
};

Relation relation(const std::string& text) {
    Relation parsed;
    const auto open = text.find('(');
    parsed.package = text.substr(0, text.find_first_of(" (:"));
    if (open != std::string::npos) {
        const std::vector<std::string> words = split(text.substr(open + 1, text.find(')') - open - 1), ' ');
        if (words.size() == 2) {
            parsed.op = words[0];
            parsed.version = words[1];
        }
    }
    return parsed;
}

bool version_at_least(const std::string& version, const std::string& minimum) {
    return run_process({"/usr/bin/dpkg", "--compare-versions", version, "ge", minimum}).exit_code == 0;
}

// Whether `declared` (the package's Depends) satisfies the clause `needed` of
// dpkg-shlibdeps: some declared clause names one of its packages with at least its version.
bool covered(const std::string& needed, const std::vector<std::string>& declared) {
    for (const std::string& alternative : split(needed, '|')) {
        const Relation want = relation(alternative);
        for (const std::string& clause : declared) {
            const std::vector<std::string> offered = split(clause, '|');
            if (offered.size() != 1)
                continue;
            const Relation have = relation(offered.front());
            if (have.package != want.package)
                continue;
            if (want.op.empty() ||
                ((have.op == ">=" || have.op == "=") && version_at_least(have.version, want.version)))
                return true;
        }
    }
    return false;
}

// The package's contents laid out as a package build would: debian/velorin/ with its
// DEBIAN/ (through which dpkg-shlibdeps follows the programs' $ORIGIN run path), and the
// source's control file.
struct Unpacked {
    test_helpers::TempDir folder;
    fs::path root = folder / "debian" / "velorin";

    explicit Unpacked(const fs::path& package) {
        fs::create_directories(root);
        const auto extracted = run_process({"/usr/bin/dpkg-deb", "--extract", package.string(), root.string()});
        if (extracted.exit_code != 0)
            throw std::runtime_error("dpkg-deb cannot extract " + package.string() + ": " + extracted.err);
        const auto control =
            run_process({"/usr/bin/dpkg-deb", "--control", package.string(), (root / "DEBIAN").string()});
        if (control.exit_code != 0)
            throw std::runtime_error("dpkg-deb cannot extract the control files of " + package.string() + ": " +
                                     control.err);
        test_helpers::write_file(folder / "debian" / "control",
                                 "Source: velorin\n\nPackage: velorin\nArchitecture: any\n");
    }

    // What the package installs, as paths on the installed system.
    std::vector<fs::path> installed_files() const {
        std::vector<fs::path> found;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
            const fs::path relative = fs::relative(entry.path(), root);
            if (!entry.is_directory() && *relative.begin() != "DEBIAN")
                found.push_back(fs::path("/") / relative);
        }
        return found;
    }

    // Every ELF file of the package: the programs and the engine library.
    std::vector<fs::path> objects() const {
        std::vector<fs::path> found;
        for (const fs::path& file : installed_files()) {
            const fs::directory_entry entry(root / file.relative_path());
            if (!entry.is_regular_file() || entry.is_symlink())
                continue;
            const std::string head = test_helpers::read_file(entry.path()).substr(0, 4);
            if (head == "\x7f"
                        "ELF")
                found.push_back(entry.path());
        }
        return found;
    }

    // dpkg-shlibdeps's answer: the dependencies the objects' shared libraries call for.
    std::string needed_dependencies() const {
        std::string command = "cd '" + folder.path().string() + "' && dpkg-shlibdeps -O -xvelorin";
        for (const fs::path& object : objects())
            command += " -e'" + object.string() + "'";
        const auto answered = run_process({"/bin/sh", "-c", command});
        if (answered.exit_code != 0)
            throw std::runtime_error("dpkg-shlibdeps failed: " + answered.err);
        const std::string prefix = "shlibs:Depends=";
        const auto at = answered.out.find(prefix);
        if (at == std::string::npos)
            throw std::runtime_error("dpkg-shlibdeps named no dependency: " + answered.out + answered.err);
        const std::string line = answered.out.substr(at + prefix.size());
        return line.substr(0, line.find('\n'));
    }
};

TEST(Package, DeclaresWhatItsProgramsNeedAndHoldsOnlyWhatAUserRuns) {
    const fs::path package = built_package();
    const Unpacked unpacked(package);

    std::set<std::string> programs;
    for (const fs::directory_entry& entry : fs::directory_iterator(unpacked.root / "usr/bin"))
        programs.insert(entry.path().filename().string());
    EXPECT_EQ(programs, std::set<std::string>(std::begin(PROGRAMS), std::end(PROGRAMS)));
    for (const char* program : PROGRAMS)
        EXPECT_TRUE(fs::is_regular_file(unpacked.root / "usr/share/man/man1" / (std::string(program) + ".1.gz")))
            << program << " has no manual page";
    for (const char* file :
         {MULTIARCH_LIB "/velorin/libstimora.so.1", "usr/share/velorin/velorin_core/public.pem",
          "usr/share/velorin/velorin_gui/window_main.glade", "usr/share/applications/velorin.desktop",
          "usr/share/icons/hicolor/scalable/apps/velorin.svg", "usr/share/mime/packages/velorin.xml",
          "usr/share/metainfo/org.velorin.Velorin.metainfo.xml", "usr/share/doc/velorin/copyright"})
        EXPECT_TRUE(fs::is_regular_file(unpacked.root / file)) << file << " is missing from the package";

    // package_build names no key, so the build's default one is packed, even where an earlier
    // build in the same folder was given another.
    EXPECT_EQ(test_helpers::read_file(unpacked.root / "usr/share/velorin/velorin_core/public.pem"),
              test_helpers::read_file(DEFAULT_SERVICE_KEY));

    const std::string depends = field(package, "Depends");
    const std::vector<std::string> declared = split(depends, ',');
    const std::string needed = unpacked.needed_dependencies();
    ASSERT_FALSE(split(needed, ',').empty());
    for (const std::string& clause : split(needed, ','))
        EXPECT_TRUE(covered(clause, declared))
            << "the programs need " << clause << ", which Depends (" << depends << ") does not give";
    // What the programs load without linking it: the SVG loader of the window's pictures.
    EXPECT_TRUE(covered("librsvg2-common", declared)) << depends;

    const fs::path desktop = unpacked.root / "usr/share/applications/velorin.desktop";
    const auto desktop_checked = run_process({"/usr/bin/desktop-file-validate", desktop.string()});
    EXPECT_EQ(desktop_checked.exit_code, 0) << desktop_checked.out << desktop_checked.err;
    EXPECT_NE(test_helpers::read_file(desktop).find(std::string("MimeType=") + MIME_TYPE + ";"), std::string::npos);
    const auto metainfo_checked =
        run_process({"/usr/bin/appstreamcli", "validate", "--no-net",
                     (unpacked.root / "usr/share/metainfo/org.velorin.Velorin.metainfo.xml").string()});
    EXPECT_EQ(metainfo_checked.exit_code, 0) << metainfo_checked.out << metainfo_checked.err;

    const auto linted = run_process({"/usr/bin/lintian", "--fail-on", "error", package.string()});
    EXPECT_EQ(linted.exit_code, 0) << "lintian reports errors:\n" << linted.out << linted.err;
}

// A machine with nothing installed yet, as apt sees it: an empty package status. apt must find
// every package Velorin needs, and what those need in turn, in the distribution's own archive:
// a dependency met here only by something built or added by hand would stop a fresh install.
TEST(Package, AFreshDebianFindsEverythingItNeedsInItsArchive) {
    bool archive_known = false;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator("/var/lib/apt/lists", error))
        archive_known = archive_known || entry.path().filename().string().find("_Packages") != std::string::npos;
    if (!archive_known)
        GTEST_SKIP() << "apt knows no archive on this machine (apt-get update has not run)";
    const fs::path package = built_package();
    const test_helpers::TempDir folder;
    test_helpers::write_file(folder / "status", "");
    const auto simulated =
        run_process({"/usr/bin/apt-get", "--simulate", "-o", "Dir::State::status=" + (folder / "status").string(),
                     "install", package.string()});
    ASSERT_EQ(simulated.exit_code, 0) << simulated.out << simulated.err;
    std::size_t installed = 0;
    for (const std::string& line : split(simulated.out, '\n')) {
        if (!line.starts_with("Inst "))
            continue;
        ++installed;
        const std::string origin = line.substr(line.find('(') + 1);
        if (line.starts_with("Inst velorin "))
            EXPECT_NE(origin.find(" local-deb "), std::string::npos) << line;
        else
            EXPECT_TRUE(split(origin, ' ').size() > 1 && split(origin, ' ')[1].starts_with("Debian"))
                << "not from the distribution's archive: " << line;
    }
    EXPECT_GT(installed, 1u) << simulated.out;
}

bool package_installed() {
    const auto status = run_process({"/usr/bin/dpkg-query", "--show", "--showformat=${Status}", "velorin"});
    return status.exit_code == 0 && status.out.find("installed") != std::string::npos &&
           status.out.find("not-installed") == std::string::npos;
}

// Installed for one test, purged on every way out of it.
class InstalledPackage {
public:
    explicit InstalledPackage(const fs::path& package) {
        ::setenv("DEBIAN_FRONTEND", "noninteractive", 1);
        installed = run_process({"/usr/bin/apt-get", "install", "--yes", "--no-install-recommends", package.string()});
    }
    ~InstalledPackage() { purge(); }
    InstalledPackage(const InstalledPackage&) = delete;
    InstalledPackage& operator=(const InstalledPackage&) = delete;

    test_helpers::ProcessResult purge() { return run_process({"/usr/bin/apt-get", "purge", "--yes", "velorin"}); }

    test_helpers::ProcessResult installed;
};

std::string desktop_entry_for(const char* mime_type) {
    GAppInfo* application = g_app_info_get_default_for_type(mime_type, FALSE);
    if (application == nullptr)
        return "";
    std::string id = g_app_info_get_id(application);
    g_object_unref(application);
    return id;
}

std::string guessed_type(const char* file_name) {
    gchar* type = g_content_type_guess(file_name, nullptr, 0, nullptr);
    std::string guessed = type;
    g_free(type);
    return guessed;
}

// The program the desktop's menu starts: the installed desktop entry, shown in menus, whose
// command is found on the PATH as a menu's launcher finds it.
fs::path menu_program() {
    GDesktopAppInfo* entry = g_desktop_app_info_new("velorin.desktop");
    if (entry == nullptr)
        return {};
    const char* command = g_app_info_get_executable(G_APP_INFO(entry));
    gchar* found =
        command != nullptr && g_app_info_should_show(G_APP_INFO(entry)) ? g_find_program_in_path(command) : nullptr;
    g_object_unref(entry);
    if (found == nullptr)
        return {};
    const fs::path program = found;
    g_free(found);
    return program;
}

TEST(Package, InstallsRunsFromTheMenuAndPurgesWithoutATrace) {
    if (geteuid() != 0)
        GTEST_SKIP() << "installing the package needs root: run the test command as root (CI does)";
    if (package_installed())
        GTEST_SKIP() << "a velorin package is installed on this machine already; the test leaves it alone";
    const fs::path package = built_package();
    const std::vector<fs::path> files = Unpacked(package).installed_files();
    const test_helpers::TempDir folder;
    {
        InstalledPackage installation(package);
        ASSERT_EQ(installation.installed.exit_code, 0) << installation.installed.out << installation.installed.err;

        const auto version = run_process({"/usr/bin/velorin", "--version"});
        EXPECT_EQ(version.exit_code, 0) << version.err;
        EXPECT_EQ(version.out, "velorin " + test_helpers::read_file("/usr/share/velorin/VERSION"));

        // The desktop knows the configuration files: a file manager opens the invitation's
        // attachment with Velorin.
        EXPECT_EQ(guessed_type("velorin_A1B2C3.velorin_config"), MIME_TYPE);
        EXPECT_EQ(desktop_entry_for(MIME_TYPE), "velorin.desktop");

        // Started as the menu starts it, with no configuration yet: the first-run window, closed.
        const fs::path from_the_menu = menu_program();
        ASSERT_EQ(from_the_menu, "/usr/bin/velorin") << "the menu does not start the installed program";
        const test_support::XvfbServer server(1280, 720);
        e2e::ProgramUnderTest program({folder / "home",
                                       from_the_menu,
                                       {},
                                       {{"DISPLAY", server.display()}, {"GTK_MODULES", PLAIN_WINDOW_CONTROL_MODULE}}});
        EXPECT_EQ(program.window().text("first_run_open"), "Ouvrir un fichier de configuration");
        program.window().click("first_run_quit");
        EXPECT_EQ(program.wait_for_end(), 0) << program.output();
        EXPECT_TRUE(fs::is_regular_file(program.data_dir() / "velorin.log"));

        const auto purged = installation.purge();
        ASSERT_EQ(purged.exit_code, 0) << purged.out << purged.err;
    }
    EXPECT_FALSE(package_installed());
    for (const fs::path& file : files)
        EXPECT_FALSE(fs::exists(fs::symlink_status(file))) << file << " is left after the purge";
    for (const char* folder_left :
         {"/usr/share/velorin", "/" MULTIARCH_LIB "/velorin", "/usr/share/doc/velorin", "/etc/velorin"})
        EXPECT_FALSE(fs::exists(folder_left)) << folder_left << " is left after the purge";
    EXPECT_FALSE(fs::exists("/usr/share/mime/application/x-velorin-config.xml"))
        << "the MIME database still knows the configuration files";
    const std::string associations = test_helpers::read_file("/usr/share/applications/mimeinfo.cache");
    EXPECT_EQ(associations.find("velorin.desktop"), std::string::npos) << "the desktop still opens files with Velorin";
    // The user's own files stay: the purge removes the program, not the results.
    EXPECT_TRUE(fs::is_regular_file(folder / "home/.local/share/Velorin/velorin.log"));
}

} // namespace
