// The configuration store: data directory, validation, the stored bytes, loading.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "tests/store/store_fixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/test_helpers.h"
#include "velorin_store/config.h"

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using test_helpers::read_file;
using test_helpers::write_file;

namespace {

// Tests the store that keeps one configuration record as config.json in the data folder and a
// loaded copy in memory. A record enters through set_config or set_config_from_file, is validated,
// then written and cached; get_config answers from the copy and reads the file when there is none.
// Since the copy outlives changes on disk, tests call forget_loaded_config when they want the file
// read again. The valid record built here is the starting point that most cases alter in one
// member. Later tests cover damaged files, folder permissions and opening the folder on the
// desktop.
ordered_json clinician_config() {
    return ordered_json::parse(R"({"clinicien": "dr.martin", "limites_age": [13, 65],
        "mailing": {"smtp_server": "c2VydmVy", "smtp_port": 465, "login": "bG9naW4=", "pwd": "cHdk"},
        "lang": "fr", "type": "clinicien"})");
}

using ConfigStore = StoreTest;

TEST_F(ConfigStore, DataDirectoryFollowsXdgDataHomeThenTheHomeDirectory) {
    const fs::path home = dir / "home";
    // Kept in a variable because the first case stores its c_str() pointer, which must stay valid
    // through the loop.
    const std::string xdg = (dir / "xdg").string();
    struct Case {
        const char* xdg; // nullptr: unset
        fs::path expected;
    };
    // An empty or relative XDG_DATA_HOME counts as unset. A relative one would make the folder
    // depend on where the program was started.
    const Case cases[] = {
        {xdg.c_str(), dir / "xdg" / "Velorin"},
        {nullptr, home / ".local" / "share" / "Velorin"},
        {"", home / ".local" / "share" / "Velorin"},
        {"relative/data", home / ".local" / "share" / "Velorin"},
    };
    // The last case leaves XDG_DATA_HOME relative, so create_data_dir() below works on the folder
    // under home.
    for (const Case& c : cases) {
        if (c.xdg)
            ::setenv("XDG_DATA_HOME", c.xdg, 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        EXPECT_EQ(VLGuiConfig::get_datadir(), c.expected) << (c.xdg ? c.xdg : "unset");
    }

    VLGuiConfig::create_data_dir();
    ASSERT_TRUE(fs::is_directory(home / ".local" / "share" / "Velorin"));
    // This file shows that a second create_data_dir() leaves the contents of an existing folder
    // alone.
    write_file(home / ".local" / "share" / "Velorin" / "keep", "kept");
    VLGuiConfig::create_data_dir();
    EXPECT_EQ(read_file(home / ".local" / "share" / "Velorin" / "keep"), "kept");
}

TEST_F(ConfigStore, InstallingCreatesTheDataDirectoryAndWritesTheExactBytes) {
    ordered_json config = clinician_config();
    config["clinicien"] = "Zoé Lefèvre";
    config["type"] = "patient";
    config["patient"] = {{"nom", "Dupré"}, {"note", "clé 🔑 ♫"}, {"age", 42}, {"score", 0.7506}};
    // Makes sure that the folder is still there for set_config to create.
    ASSERT_FALSE(fs::exists(data_dir()));
    VLGuiConfig::set_config(config);

    // The stored form is plain ASCII, with a space after each comma and colon between members and
    // the members in insertion order. A character beyond U+FFFF becomes a surrogate pair: 🔑 is
    // U+1F511; less 0x10000 that is 0xF511, whose upper ten bits 0x3D give d83d and lower ten bits
    // 0x111 give dd11.
    const std::string expected =
        R"({"clinicien": "Zo\u00e9 Lef\u00e8vre", "limites_age": [13, 65], )"
        R"("mailing": {"smtp_server": "c2VydmVy", "smtp_port": 465, "login": "bG9naW4=", "pwd": "cHdk"}, )"
        R"("lang": "fr", "type": "patient", )"
        R"("patient": {"nom": "Dupr\u00e9", "note": "cl\u00e9 \ud83d\udd11 \u266b", "age": 42, "score": 0.7506}})";
    const std::string stored = read_file(data_dir() / "config.json");
    EXPECT_EQ(stored, expected);
    // Mode 0600, for the file holds a mail login and password and a patient's data.
    EXPECT_EQ(fs::status(data_dir() / "config.json").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // python3's json module, as an independent writer of the same form.
    const auto python = test_helpers::run_process(
        {test_helpers::system_python, RESULT_PEER_SCRIPT, "dumps", "ascii", data_dir() / "config.json"});
    ASSERT_EQ(python.exit_code, 0) << python.err;
    EXPECT_EQ(python.out, stored);

    // Without this the next call would return the copy in memory and say nothing about the file.
    VLGuiConfig::forget_loaded_config();
    EXPECT_EQ(VLGuiConfig::get_config(), config);
}

TEST_F(ConfigStore, ValidationAcceptsAndRefusesRecordsNamingTheFault) {
    struct Case {
        const char* what;
        // Receives a fresh valid record by reference and alters it in place, or replaces it whole
        // as the last case does.
        std::function<void(ordered_json&)> change;
        const char* refusal; // nullptr: accepted; otherwise a text the failure must contain
    };
    // patient is optional, even in patient mode, and may be an object, a number, null or a list.
    // limites_age may be empty or hold three values, but they must be whole numbers. Types are
    // strict: neither the text "465" nor 465.5 is a port. Each refusal must contain the faulty key
    // or value.
    const std::vector<Case> cases = {
        {"clinician mode as is", [](ordered_json&) {}, nullptr},
        {"patient mode without patient", [](ordered_json& c) { c["type"] = "patient"; }, nullptr},
        {"patient object",
         [](ordered_json& c) {
             // The outer list of name and value pairs becomes an object, while {1, 2} becomes an
             // array because its items are no such pairs.
             c["patient"] = {{"nom", "X"}, {"a", {1, 2}}};
         },
         nullptr},
        {"patient number", [](ordered_json& c) { c["patient"] = 5; }, nullptr},
        {"patient null", [](ordered_json& c) { c["patient"] = nullptr; }, nullptr},
        {"patient list",
         [](ordered_json& c) {
             c["patient"] = {"a", 1, false};
         },
         nullptr},
        {"three age limits",
         [](ordered_json& c) {
             c["limites_age"] = {13, 65, 99};
         },
         nullptr},
        {"no age limits", [](ordered_json& c) { c["limites_age"] = ordered_json::array(); }, nullptr},
        {"extra key", [](ordered_json& c) { c["couleur"] = "bleu"; }, "\"couleur\""},
        {"missing lang", [](ordered_json& c) { c.erase("lang"); }, "\"lang\""},
        {"missing mailing", [](ordered_json& c) { c.erase("mailing"); }, "\"mailing\""},
        {"capital type", [](ordered_json& c) { c["type"] = "Patient"; }, "\"Patient\""},
        {"unknown type", [](ordered_json& c) { c["type"] = "admin"; }, "\"admin\""},
        {"type not text", [](ordered_json& c) { c["type"] = 1; }, "\"type\""},
        {"clinicien not text", [](ordered_json& c) { c["clinicien"] = 12; }, "\"clinicien\""},
        {"lang not text", [](ordered_json& c) { c["lang"] = nullptr; }, "\"lang\""},
        {"port as digit string", [](ordered_json& c) { c["mailing"]["smtp_port"] = "465"; }, "mailing.smtp_port"},
        {"port with fraction", [](ordered_json& c) { c["mailing"]["smtp_port"] = 465.5; }, "mailing.smtp_port"},
        {"login not text", [](ordered_json& c) { c["mailing"]["login"] = 3; }, "mailing.login"},
        {"mailing extra key", [](ordered_json& c) { c["mailing"]["ssl"] = true; }, "mailing.ssl"},
        {"mailing without pwd", [](ordered_json& c) { c["mailing"].erase("pwd"); }, "mailing.pwd"},
        {"mailing not object", [](ordered_json& c) { c["mailing"] = "smtp"; }, "\"mailing\""},
        {"age limit as string",
         [](ordered_json& c) {
             // The message must show the element with its quotation marks, which tells the text
             // "65" from the number.
             c["limites_age"] = {13, "65"};
         },
         "\"65\""},
        {"age limit fractional",
         [](ordered_json& c) {
             c["limites_age"] = {13, 65.5};
         },
         "65.5"},
        {"age limit flag", [](ordered_json& c) { c["limites_age"] = {true}; }, "true"},
        {"age limits not a list", [](ordered_json& c) { c["limites_age"] = "13-65"; }, "\"limites_age\""},
        {"not an object", [](ordered_json& c) { c = ordered_json::array({1}); }, "object"},
    };

    ordered_json previous = clinician_config();
    // A name that differs from the one in the cases, so that a refused record that was stored or
    // cached anyway would be noticed.
    previous["clinicien"] = "previous";
    for (const Case& c : cases) {
        // Put back for each case, since an accepted case replaces the stored record.
        VLGuiConfig::set_config(previous);
        const std::string stored_before = read_file(data_dir() / "config.json");
        ordered_json config = clinician_config();
        c.change(config);
        if (!c.refusal) {
            // An accepted record must reach both places, the copy in memory and the file.
            EXPECT_NO_THROW(VLGuiConfig::set_config(config)) << c.what;
            EXPECT_EQ(VLGuiConfig::get_config(), config) << c.what;
            EXPECT_EQ(ordered_json::parse(read_file(data_dir() / "config.json")), config) << c.what;
            continue;
        }
        try {
            // Reaching the next line means that nothing was thrown. An exception of another type
            // is not caught here and fails the test.
            VLGuiConfig::set_config(config);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const VLGuiConfig::InvalidConfigError& e) {
            EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << c.what << ": " << e.what();
        }
        // Validation has to come before both the write and the update of the copy: a refusal
        // leaves the old record in memory and the file byte for byte the same.
        EXPECT_EQ(VLGuiConfig::get_config(), previous) << c.what;
        EXPECT_EQ(read_file(data_dir() / "config.json"), stored_before) << c.what;
    }
}

TEST_F(ConfigStore, AFileWithAByteOrderMarkInstallsLikeOneWithout) {
    const std::string text = R"({"clinicien": "Zoé", "limites_age": [13, 65], )"
                             R"("mailing": {"smtp_server": "s", "smtp_port": 465, "login": "l", "pwd": "p"}, )"
                             R"("lang": "fr", "type": "clinicien"})";
    write_file(dir / "plain.json", text);
    // The three bytes are the UTF-8 byte order mark, which some editors put at the start of a file
    // and which is not part of the JSON text.
    write_file(dir / "bom.json", "\xEF\xBB\xBF" + text);

    VLGuiConfig::set_config_from_file(dir / "plain.json");
    const std::string from_plain = read_file(data_dir() / "config.json");
    // The stored file and the loaded copy are both dropped, so that what is compared next comes
    // from the second install.
    fs::remove(data_dir() / "config.json");
    VLGuiConfig::forget_loaded_config();
    VLGuiConfig::set_config_from_file(dir / "bom.json");
    EXPECT_EQ(read_file(data_dir() / "config.json"), from_plain);
    EXPECT_EQ(VLGuiConfig::get_config()["clinicien"], "Zoé");
}

TEST_F(ConfigStore, AnUnreadableOrInvalidFileInstallsNothing) {
    write_file(dir / "broken.json", R"({"clinicien": "x", )");
    write_file(dir / "invalid.json", R"({"clinicien": "x"})");
    // Three points of failure: text that is no JSON, a file that is not there, and well-formed
    // JSON that lacks required members.
    for (const char* name : {"broken.json", "missing.json", "invalid.json"}) {
        EXPECT_THROW(VLGuiConfig::set_config_from_file(dir / name), std::runtime_error) << name;
        EXPECT_FALSE(fs::exists(data_dir() / "config.json")) << name;
        // NoConfigError shows that the failed install left nothing in memory either.
        EXPECT_THROW(VLGuiConfig::get_config(), VLGuiConfig::NoConfigError) << name;
    }
}

// A configuration file arrives by e-mail, so anyone can write one. What cannot be read
// fails naming the file, installs nothing and never crashes: not through the store, and not
// through the program started with it.
class UntrustedFile : public StoreTest {
protected:
    // A valid record's text with `patient` (or `member`) given as the JSON text `value`.
    static std::string with(const std::string& member, const std::string& value) {
        ordered_json config = clinician_config();
        config["type"] = "patient";
        // A placeholder is written first and the raw text spliced in afterwards, because a JSON
        // value could not carry what some cases need, such as half an object or a number beyond a
        // double.
        config[member] = "VALUE";
        const std::string text = config.dump();
        const std::size_t at = text.find("\"VALUE\"");
        // 7 is the length of "VALUE" with its two quotation marks. They are replaced too, so a
        // text passed as value has to bring its own.
        return text.substr(0, at) + value + text.substr(at + 7);
    }
    // nested(2, "0") gives [[0]]; without inner the innermost list is empty.
    static std::string nested(std::size_t levels, const std::string& inner = "") {
        return std::string(levels, '[') + inner + std::string(levels, ']');
    }

    struct Case {
        const char* what;
        std::string text;
        const char* failure; // nullptr: installs
    };
    // The record itself counts as the first level: nested(511) inside it makes 512 and installs,
    // nested(512) makes 513 and is refused. At 100 000 levels a reader that calls itself for each
    // level could exhaust the stack, so the refusal has to come before that. 2e808 is well-formed
    // JSON but beyond a double, whose largest value is about 1.8e308.
    const std::vector<Case> cases = {
        {"patient 100 000 levels deep", with("patient", nested(100000)), "nests its values more than 512 levels deep"},
        {"lang 100 000 levels deep", with("lang", nested(100000, "\"fr\"")),
         "nests its values more than 512 levels deep"},
        {"object keys 100 000 levels deep",
         with("patient",
              [] {
                  // Builds {"a": {"a": ... 0}}, so that the limit is tested on objects as well as
                  // on lists.
                  std::string text;
                  for (int i = 0; i < 100000; ++i)
                      text += "{\"a\": ";
                  return text + "0" + std::string(100000, '}');
              }()),
         "nests its values more than 512 levels deep"},
        {"513 levels", with("patient", nested(512)), "nests its values more than 512 levels deep"},
        {"512 levels", with("patient", nested(511)), nullptr},
        {"age limit beyond any number", with("limites_age", "[13, 2e808]"), "holds a number too large to read"},
        {"text not UTF-8", with("clinicien", "\"Dr M\xFCller\""), "is not valid JSON"},
        {"cut short", with("patient", "{\"nom\": "), "is not valid JSON"},
    };
};

TEST_F(UntrustedFile, FailsNamingTheFileAndInstallsNothing) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = dir / "invitation.velorin_config";
        write_file(file, c.text);
        // The accepted case leaves a record in memory and on disk; both are cleared so that the
        // checks below speak of the current case. fs::remove does not fail on a missing file.
        VLGuiConfig::forget_loaded_config();
        fs::remove(data_dir() / "config.json");
        if (!c.failure) {
            VLGuiConfig::set_config_from_file(file);
            EXPECT_EQ(VLGuiConfig::get_config(), ordered_json::parse(c.text));
            continue;
        }
        try {
            VLGuiConfig::set_config_from_file(file);
            ADD_FAILURE() << "installed";
        } catch (const std::runtime_error& e) {
            const std::string failure = e.what();
            // The message must open with the path, which tells the user which file failed; the
            // case's own text then gives the cause.
            EXPECT_TRUE(failure.starts_with("The configuration file " + file.string() + " ")) << failure;
            EXPECT_NE(failure.find(c.failure), std::string::npos) << failure;
        }
        EXPECT_FALSE(fs::exists(data_dir() / "config.json"));
        EXPECT_THROW(VLGuiConfig::get_config(), VLGuiConfig::NoConfigError);
    }
}

TEST_F(UntrustedFile, TheProgramStartedWithItEndsWithAMessageNamingIt) {
    for (const Case& c : cases) {
        // The record that installs has no failure text to look for, so it is passed over.
        if (!c.failure)
            continue;
        SCOPED_TRACE(c.what);
        const fs::path file = dir / "invitation.velorin_config";
        write_file(file, c.text);
        const test_helpers::ProcessResult run = test_helpers::run_process({VELORIN_PROGRAM, file.string()});
        // Status 1 stands for an orderly end with the failure reported, also for the deeply nested
        // files.
        EXPECT_EQ(run.exit_code, 1) << run.err;
        EXPECT_NE(run.err.find("The configuration file " + file.string() + " "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.failure), std::string::npos) << run.err;
        // The cause must reach the log in the data folder too, where it can be found when standard
        // error is not on view.
        EXPECT_NE(read_file(data_dir() / "velorin.log").find(c.failure), std::string::npos);
        EXPECT_FALSE(fs::exists(data_dir() / "config.json"));
    }
}

// The data folder holds the file that links codes to names: created readable by its owner
// only, with the folders above it that did not exist, whatever the umask. A folder that
// exists is left as it is.
TEST_F(ConfigStore, TheDataDirectoryIsCreatedPrivateWhateverTheUmask) {
    // Under a umask of 022 a folder made with default rights would be 0755 and readable by others.
    // The umask belongs to the whole process, so the old value is kept to be put back at the end.
    const mode_t previous_umask = ::umask(022);
    const auto mode = [](const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; };
    VLGuiConfig::set_config(clinician_config());
    EXPECT_EQ(mode(data_dir()), fs::perms::owner_all);
    EXPECT_EQ(mode(dir / "data"), fs::perms::owner_all) << "the XDG data folder it had to create";

    fs::remove_all(dir / "data");
    fs::create_directories(data_dir());
    // 0750 is neither the private 0700 nor the usual 0755, so a change of rights in either
    // direction would show. It is set outright because create_directories is subject to the umask.
    fs::permissions(data_dir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    VLGuiConfig::forget_loaded_config();
    VLGuiConfig::set_config(clinician_config());
    EXPECT_EQ(mode(data_dir()), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    ::umask(previous_umask);
}

TEST_F(ConfigStore, WithoutAStoredConfigurationGetConfigFailsAndCachesNothing) {
    try {
        VLGuiConfig::get_config();
        ADD_FAILURE() << "no failure";
    } catch (const VLGuiConfig::NoConfigError& e) {
        EXPECT_STREQ(e.what(), "No config file found");
    }
    // The failed call still creates the data folder, which the next line relies on to write its
    // file.
    EXPECT_TRUE(fs::is_directory(data_dir()));
    write_file(data_dir() / "config.json", clinician_config().dump());
    // Finding the file now shows that the earlier failure was not remembered.
    EXPECT_EQ(VLGuiConfig::get_config(), clinician_config());
}

TEST_F(ConfigStore, HandsOutDeepCopies) {
    VLGuiConfig::set_config(clinician_config());
    ordered_json copy = VLGuiConfig::get_config();
    // The changes go into a nested object, a nested list and a new member, so that a copy sharing
    // one of these with the store would show.
    copy["mailing"]["login"] = "changed";
    copy["limites_age"].push_back(99);
    copy["patient"] = {{"nom", "X"}};
    EXPECT_EQ(VLGuiConfig::get_config(), clinician_config());
    EXPECT_EQ(ordered_json::parse(read_file(data_dir() / "config.json")), clinician_config());
}

TEST_F(ConfigStore, LoadsAHandEditedInvalidFileUnchangedAndOnlyOnce) {
    // Wrong in several ways that set_config refuses: a capital in the type, a number as clinicien,
    // an unknown member and missing ones. get_config takes it as it stands, for validation belongs
    // to installing.
    const std::string hand_edited =
        "\xEF\xBB\xBF"
        R"({"type": "Patient", "clinicien": 7, "extra": [1, 2], "mailing": {"smtp_port": "465"}})";
    fs::create_directories(data_dir());
    write_file(data_dir() / "config.json", hand_edited);
    const ordered_json loaded = VLGuiConfig::get_config();
    // substr(3) drops the three bytes of the byte order mark.
    EXPECT_EQ(loaded, ordered_json::parse(hand_edited.substr(3)));
    // type stands first in the file: the members keep the order in which they were written.
    EXPECT_EQ(loaded.begin().key(), "type");

    write_file(data_dir() / "config.json", clinician_config().dump());
    // The new file, though valid, is not looked at while a loaded copy exists.
    EXPECT_EQ(VLGuiConfig::get_config(), loaded);
}

TEST_F(ConfigStore, ShowDataFolderHandsTheFolderToTheDesktopsDefaultApplication) {
    // A desktop entry of our own, made the default for folders, records what it was given.
    const fs::path opened = dir / "opened";
    const fs::path opener = dir / "opener.sh";
    // Writes to opened.tmp and then renames it, so that opened is complete as soon as it appears.
    // The test waits for that name and could otherwise read it half written.
    write_file(opener, "#!/bin/sh\nprintf '%s' \"$1\" > " + (dir / "opened.tmp").string() + " && mv " +
                           (dir / "opened.tmp").string() + " " + opened.string() + "\n");
    fs::permissions(opener, fs::perms::owner_all);
    fs::create_directories(dir / "data" / "applications");
    // %f is replaced by the path handed over. The entry lies in the test's data folder and the
    // list of defaults in its config folder, so the settings of whoever runs the test stay
    // untouched.
    write_file(dir / "data" / "applications" / "velorin-test-opener.desktop",
               "[Desktop Entry]\nType=Application\nName=Opener\nExec=" + opener.string() +
                   " %f\nMimeType=inode/directory;\n");
    fs::create_directories(dir / "config");
    write_file(dir / "config" / "mimeapps.list",
               "[Default Applications]\ninode/directory=velorin-test-opener.desktop\n");

    // show_data_folder takes a path relative to the data folder, here one of two parts, and must
    // hand on the full path.
    const fs::path results = data_dir() / "Data_Velorin" / "resultats";
    fs::create_directories(results);
    VLGuiConfig::show_data_folder("Data_Velorin/resultats");

    // The opener runs in a process of its own, so its result is polled for up to ten seconds.
    ASSERT_TRUE(test_support::wait_until([&] { return fs::exists(opened); }, std::chrono::seconds(10)));
    EXPECT_EQ(fs::path(read_file(opened)), results);

    // A folder that does not exist makes the call itself fail, with no need to wait for the
    // desktop.
    EXPECT_THROW(VLGuiConfig::show_data_folder("Data_Velorin/absent"), std::runtime_error);
}

} // namespace
