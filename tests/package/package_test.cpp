// The Debian package that scripts/package builds (the test fixture "velorin_package" runs
// it first): what it holds, that its declared dependencies cover every shared library its
// programs need, that lintian finds no error in it; then, as root, installed with apt-get on
// a bare Debian root of its own, where each installed program does its job (the window on an
// X server), and purged without a trace outside the user's data folder.

#include "owners/glib_owners.h"
#include "tests/core/BatteryPatient.h"
#include "tests/core/ProtocolFolder.h"
#include "tests/core/ScriptedEngine.h"
#include "tests/e2e/ProgramUnderTest.h"
#include "tests/package/BareDebian.h"
#include "tests/support/XvfbServer.h"
#include "tests/support/test_helpers.h"
#include "velorin_core/TestRunner.h"

#include <glib.h>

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

template <> struct owner::Release<GKeyFile> : owner::ReleaseWith<g_key_file_free> {};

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

// A result file as the program saves one: a battery answered rightly by a scripted patient
// behind the engine seam, rated and saved by the test runner, sealed to `public_key`.
fs::path saved_result(const fs::path& public_key, const fs::path& data) {
    const ProtocolFolder protocol;
    fs::copy_file(public_key, protocol.path() / "public.pem");
    Script script;
    TestRunner runner(data, "1.0", script.factory());
    runner.prepare_patient({{"clinicien", "Dr Debian"},
                            {"velorin_version", "1.0.0"},
                            {"nom", "Dupré"},
                            {"prenom", "Hélène"},
                            {"date_naissance", "03/1960"},
                            {"mode", "presentiel"},
                            {"version", "expert-v1"}});
    script.patient = right_answers(runner);
    runner.start_test();
    runner.set_note(4);
    runner.save_current_patient();
    return runner.result_file();
}

// The pixels of a page of `pdf`, drawn at 50 dots per inch, in the plots' colour of a right
// answer to a target (#1f77b4).
std::size_t hit_pixels(const fs::path& pdf, int page) {
    const test_helpers::TempDir folder;
    const auto drawn = run_process({"/usr/bin/pdftoppm", "-f", std::to_string(page), "-l", std::to_string(page), "-r",
                                    "50", "-singlefile", pdf.string(), (folder / "page").string()});
    if (drawn.exit_code != 0)
        throw std::runtime_error("pdftoppm cannot draw " + pdf.string() + ": " + drawn.err);
    std::istringstream picture(test_helpers::read_file(folder / "page.ppm"));
    std::string magic;
    int width = 0;
    int height = 0;
    int top = 0;
    picture >> magic >> width >> height >> top;
    picture.get();
    if (magic != "P6" || top != 255)
        throw std::runtime_error("pdftoppm drew no binary PPM picture");
    std::size_t found = 0;
    const auto near = [](int value, int wanted) { return std::abs(value - wanted) <= 12; };
    for (long i = 0; i < static_cast<long>(width) * height; ++i) {
        const int r = picture.get();
        const int g = picture.get();
        const int b = picture.get();
        found += near(r, 31) && near(g, 119) && near(b, 180) ? 1 : 0;
    }
    return found;
}

std::string page_text(const fs::path& pdf, int page) {
    const auto text =
        run_process({"/usr/bin/pdftotext", "-f", std::to_string(page), "-l", std::to_string(page), pdf.string(), "-"});
    if (text.exit_code != 0)
        throw std::runtime_error("pdftotext cannot read " + pdf.string() + ": " + text.err);
    return text.out;
}

// The program a desktop's menu starts for a desktop entry: the first word of its command.
std::string desktop_command(const fs::path& entry) {
    const owner::Owned<GKeyFile> keys = owner::adopt(g_key_file_new());
    GError* error = nullptr;
    if (!g_key_file_load_from_file(keys.get(), entry.c_str(), G_KEY_FILE_NONE, &error)) {
        const owner::Owned<GError> failure = owner::adopt(error);
        throw std::runtime_error("cannot read " + entry.string() + ": " + failure->message);
    }
    const owner::Text command = owner::adopt_text(g_key_file_get_string(keys.get(), "Desktop Entry", "Exec", nullptr));
    gchar** words = nullptr;
    if (!command || !g_shell_parse_argv(command.get(), nullptr, &words, nullptr))
        throw std::runtime_error(entry.string() + " has no command");
    const std::string program = words[0];
    g_strfreev(words);
    return program;
}

// The window control module, copied into the root for the programs run there.
const char* const CONTROL_MODULE_IN_ROOT = "/opt/velorin-tests/window_control.so";

// The installed program started in the root on `display`, with `home` (a path inside the
// root, named as the test reaches it) for its home folder.
e2e::Launch in_root(const bare_debian::Root& root, const fs::path& home, const std::vector<std::string>& argv,
                    const std::string& display) {
    const std::vector<std::string> line = root.command(argv);
    return {home,
            line.front(),
            {line.begin() + 1, line.end()},
            {{"DISPLAY", display}, {"GTK_MODULES", CONTROL_MODULE_IN_ROOT}}};
}

// The package on a Debian system that has nothing but its minimal base, as debootstrap makes
// it: whatever the package forgot to ask for, and the development machine happens to have,
// is missing there. Installed with apt without the packages that only recommend others, so
// that what the programs need is all in the dependencies; then each program does its job,
// and the purge leaves nothing of the package.
TEST(Package, OnABareDebianEachProgramDoesItsJobAndThePurgeLeavesNoTrace) {
    if (const auto why = bare_debian::unavailable())
        GTEST_SKIP() << *why;
    const fs::path package = built_package();
    const std::vector<fs::path> files = Unpacked(package).installed_files();
    const bare_debian::Root root(BARE_DEBIAN_CACHE);
    const fs::path copied = fs::path("/tmp") / package.filename();
    fs::copy_file(package, root / copied);
    const auto updated = root.run({"apt-get", "update", "-q"});
    ASSERT_EQ(updated.exit_code, 0) << updated.out << updated.err;
    const auto installed = root.run({"env", "DEBIAN_FRONTEND=noninteractive", "apt-get", "install", "--yes", "-q",
                                     "--no-install-recommends", copied.string()});
    ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;

    const auto version = root.run({"velorin", "--version"});
    EXPECT_EQ(version.exit_code, 0) << version.err;
    EXPECT_EQ(version.out, "velorin " + test_helpers::read_file(root / "usr/share/velorin/VERSION"));

    // The clinician's set-up tool writes a configuration, the password read from its input.
    fs::create_directories(root / "home/clinician");
    const fs::path configuration = "/home/clinician/cabinet.velorin_config";
    const auto setup = root.run({"velorin-setup", "--clinicien", "Dr Debian", "--smtp-server", "smtp.clinique.example",
                                 "--login", "envois@clinique.example", configuration.string()},
                                "secret\n");
    ASSERT_EQ(setup.exit_code, 0) << setup.out << setup.err;
    EXPECT_EQ(fs::status(root / configuration).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // The service's tool: a key pair, then the report of a result file sealed to it, whose
    // second page holds the plots PLplot drew.
    const auto keys = root.run({"velorin-service", "keygen", "/root/service.key", "/root/service.pem"});
    ASSERT_EQ(keys.exit_code, 0) << keys.out << keys.err;
    const test_helpers::TempDir data;
    const fs::path result = saved_result(root / "root/service.pem", data.path());
    fs::copy_file(result, root / "root" / result.filename());
    const auto report = root.run({"velorin-service", "report", "/root/service.key",
                                  "/root/" + result.filename().string(), "-o", "/root/report.pdf"});
    ASSERT_EQ(report.exit_code, 0) << report.out << report.err;
    EXPECT_EQ(report.out + report.err, "");
    const fs::path pdf = root / "root/report.pdf";
    const std::string plots = page_text(pdf, 2);
    for (const char* drawn_by_plplot : {"Position de l'essai dans le test", "Distribution des TR corrects", "TR (ms)"})
        EXPECT_NE(plots.find(drawn_by_plplot), std::string::npos) << plots;
    // The legend's one dot of that colour takes under 10 pixels; the plots' dots, one for each
    // right answer, hundreds.
    EXPECT_GT(hit_pixels(pdf, 2), 100u);

    // The desktop's menu starts `velorin` from the PATH: the installed program, which first
    // shows the first-run window and then, given the set-up tool's file, the clinician's page.
    const std::string menu_command = desktop_command(root / "usr/share/applications/velorin.desktop");
    EXPECT_TRUE(fs::is_regular_file(root / "usr/bin" / menu_command)) << menu_command;
    fs::create_directories((root / CONTROL_MODULE_IN_ROOT).parent_path());
    fs::copy_file(PLAIN_WINDOW_CONTROL_MODULE, root / CONTROL_MODULE_IN_ROOT);
    const fs::path home = root / "home/clinician";
    const test_support::XvfbServer server(1280, 720);
    {
        e2e::ProgramUnderTest program(in_root(root, home, {menu_command}, server.display()));
        EXPECT_EQ(program.window().text("first_run_open"), "Ouvrir un fichier de configuration");
        program.window().click("first_run_quit");
        EXPECT_EQ(program.wait_for_end(), 0) << program.output();
    }
    {
        e2e::ProgramUnderTest program(in_root(root, home, {menu_command, configuration.string()}, server.display()));
        ASSERT_TRUE(program.window().wait_for_page("login_clinicien")) << program.output();
        EXPECT_EQ(program.window().text("code_clinicien"), "Dr Debian");
        EXPECT_EQ(program.window().font("login_clinicien_title"), "Poppins");
        program.window().click("login_clinicien_quit");
        EXPECT_EQ(program.wait_for_end(), 0) << program.output();
    }
    const fs::path log = home / ".local/share/Velorin/velorin.log";
    EXPECT_TRUE(fs::is_regular_file(log));

    // The desktop knows the configuration files: the MIME database has their type.
    const std::string glob = std::string(MIME_TYPE) + ":*.velorin_config";
    EXPECT_NE(test_helpers::read_file(root / "usr/share/mime/globs2").find(glob), std::string::npos);

    const auto purged = root.run({"apt-get", "purge", "--yes", "-q", "velorin"});
    ASSERT_EQ(purged.exit_code, 0) << purged.out << purged.err;
    for (const fs::path& file : files)
        EXPECT_FALSE(fs::exists(fs::symlink_status(root / file))) << file << " is left after the purge";
    for (const char* folder_left :
         {"/usr/share/velorin", "/" MULTIARCH_LIB "/velorin", "/usr/share/doc/velorin", "/etc/velorin"})
        EXPECT_FALSE(fs::exists(root / folder_left)) << folder_left << " is left after the purge";
    EXPECT_EQ(test_helpers::read_file(root / "usr/share/mime/globs2").find(glob), std::string::npos)
        << "the MIME database still knows the configuration files";
    // The user's own files stay: the purge removes the program, not the results.
    EXPECT_TRUE(fs::is_regular_file(log));
}

} // namespace
