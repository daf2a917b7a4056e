// The clinician's set-up tool, run as a program.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/mail/mail_test_support.h"
#include "velorin_store/config.h"
#include "velorin_store/mailing.h"

using namespace mail_test;
using nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

// Each test starts the set-up tool as a separate process, gives it arguments and standard input,
// then judges it by its exit code, its printed text and the file at the output path. GoogleTest
// builds a new fixture for each test, so every test begins with its own installation object. Where
// a file is expected, it is parsed as JSON and its mail fields are decoded with the test key,
// because they are not stored as plain text.
class SetupTool : public ::testing::Test {
protected:
    // The list is taken by value, so putting the program's path in front leaves the caller's list
    // unchanged.
    ToolRun run(std::vector<std::string> arguments, const std::string& input) const {
        arguments.insert(arguments.begin(), VELORIN_SETUP_TOOL);
        return run_with_input(arguments, input);
    }

    TestInstallation installation;
    // Members are initialised in declaration order, so this must stay below the installation whose
    // folder it uses.
    const fs::path output = installation.folder() / "cabinet.velorin_config";
};

TEST_F(SetupTool, OptionsAndPasswordOnInputMakeAnInstallableConfiguration) {
    // Every value but the password is an option, so the single input line can only answer the
    // password question.
    const ToolRun tool =
        run({"--clinicien", "Dr Zoé Lefèvre", "--age-min", "16", "--age-max", "70", "--lang", "en", "--smtp-server",
             "smtp.cabinet-lefevre.fr", "--smtp-port", "465", "--login", server_login, output.string()},
            server_password + "\n");
    ASSERT_EQ(tool.exit_code, 0) << tool.output;
    EXPECT_NE(tool.output.find("velorin " + output.string()), std::string::npos) << tool.output;

    const std::string bytes = test_helpers::read_file(output);
    EXPECT_EQ(bytes.find(server_password), std::string::npos);
    EXPECT_EQ(bytes.find(server_login), std::string::npos);
    // Equality rather than a test for two bits: any group, other or execute permission fails it
    // too.
    EXPECT_EQ(fs::status(output).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    const ordered_json written = ordered_json::parse(bytes);
    EXPECT_EQ(written["clinicien"], "Dr Zoé Lefèvre");
    // A braced list of plain numbers becomes a JSON array, here [16, 70], youngest first.
    EXPECT_EQ(written["limites_age"], ordered_json({16, 70}));
    EXPECT_EQ(written["lang"], "en");
    EXPECT_EQ(written["type"], "clinicien");
    // The port must be stored as a number; the string "465" would not compare equal.
    EXPECT_EQ(written["mailing"]["smtp_port"], 465);
    EXPECT_EQ(mailing::decode(written["mailing"]["smtp_server"].get<std::string>(), test_key),
              "smtp.cabinet-lefevre.fr");
    EXPECT_EQ(mailing::decode(written["mailing"]["login"].get<std::string>(), test_key), server_login);
    EXPECT_EQ(mailing::decode(written["mailing"]["pwd"].get<std::string>(), test_key), server_password);

    // The tool checked the file in a scratch data directory, never in the user's.
    EXPECT_FALSE(fs::exists(installation.data_dir()));
    // Loading happens after the data directory check, so that check speaks of the tool alone and
    // not of this process.
    VLGuiConfig::set_config_from_file(output);
    EXPECT_EQ(VLGuiConfig::get_config(), written);
}

TEST_F(SetupTool, MissingValuesAreAskedWithDefaults) {
    // Answers are matched to questions by position. The three blank lines after the name leave the
    // ages at 13 and 65 and the language at fr; the one after the server leaves the port at 465. A
    // new question would shift every answer after it.
    const ToolRun tool = run({output.string()}, "Dr Martin\n\n\n\nsmtp.example.org\n\nmartin@example.org\nsecret\n");
    ASSERT_EQ(tool.exit_code, 0) << tool.output;
    for (const char* question :
         {"Clinician code", "Youngest patient age [13]", "SMTP port [465]", "Mail account password"})
        EXPECT_NE(tool.output.find(question), std::string::npos) << question;
    const ordered_json written = ordered_json::parse(test_helpers::read_file(output));
    EXPECT_EQ(written["clinicien"], "Dr Martin");
    EXPECT_EQ(written["limites_age"], ordered_json({13, 65}));
    EXPECT_EQ(written["lang"], "fr");
    EXPECT_EQ(written["mailing"]["smtp_port"], 465);
    EXPECT_EQ(mailing::decode(written["mailing"]["pwd"].get<std::string>(), test_key), "secret");
}

TEST_F(SetupTool, PasswordTypedOnATerminalIsNotEchoed) {
    test_helpers::write_file(installation.folder() / "answers",
                             "Dr Martin\n\n\n\nsmtp.example.org\n\nmartin@example.org\n" + server_password + "\n");
    // The standard input passed here is empty; the answers come from the file written above.
    const ToolRun tool =
        run_with_input({"/usr/bin/python3", RUN_IN_TERMINAL_SCRIPT, (installation.folder() / "answers").string(),
                        VELORIN_SETUP_TOOL, output.string()},
                       "");
    ASSERT_EQ(tool.exit_code, 0) << tool.output;
    // The terminal echoes the other answers, not the password.
    EXPECT_NE(tool.output.find("martin@example.org"), std::string::npos) << tool.output;
    // This absence means something only because the login was found above: output with no echo at
    // all would pass as well.
    EXPECT_EQ(tool.output.find(server_password), std::string::npos) << tool.output;
    const ordered_json written = ordered_json::parse(test_helpers::read_file(output));
    // Hiding the password must not lose it: the value stored is still the one typed.
    EXPECT_EQ(mailing::decode(written["mailing"]["pwd"].get<std::string>(), test_key), server_password);
}

TEST_F(SetupTool, RefusesUnsafeOrInvalidInputAndWritesNothing) {
    const std::vector<std::string> complete{"--clinicien",      "Dr Martin", "--smtp-server",
                                            "smtp.example.org", "--login",   "martin@example.org"};
    // Each case extends its own copy of the complete options. The URL case spells out its list
    // instead, since the complete one already names a server.
    const auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> arguments = complete;
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return arguments;
    };
    // The expected text ties each failure to its cause, as a non-zero exit alone could come from
    // anything. Empty input and a lone newline differ: the first ends before an answer, the second
    // gives an empty one.
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        std::string input;
        const char* said;
    } cases[] = {
        {"password on the command line", with({"--password", "secret"}), "secret\n",
         "never taken from the command line"},
        {"port out of range", with({"--smtp-port", "70000"}), "secret\n", "SMTP port"},
        {"port not a number", with({"--smtp-port", "465a"}), "secret\n", "SMTP port"},
        {"ages the wrong way round", with({"--age-min", "65", "--age-max", "13"}), "secret\n", "youngest age"},
        {"server name that is a URL",
         {"--clinicien", "Dr M", "--smtp-server", "evil.example/x?", "--login", "m"},
         "secret\n",
         "not a host name"},
        {"no password", complete, "", "no answer"},
        {"empty password", complete, "\n", "password is empty"},
        {"unknown option", with({"--smtp-user", "x"}), "secret\n", "unknown option"},
        // Velorin could not start on it: the window has no texts in that language.
        {"language without a catalogue", with({"--lang", "de"}), "secret\n",
         "Velorin cannot show its window in the language \"de\": it has catalogues for en, fr"},
        {"a language's general form only", with({"--lang", "fr_FR.UTF-8"}), "secret\n", "catalogues for en, fr"},
    };
    for (const auto& [name, arguments, input, said] : cases) {
        SCOPED_TRACE(name);
        std::vector<std::string> argv = arguments;
        argv.push_back(output.string());
        const ToolRun tool = run(argv, input);
        EXPECT_NE(tool.exit_code, 0);
        EXPECT_NE(tool.output.find(said), std::string::npos) << tool.output;
        // All cases share this path, so a file left by one would also fail those after it.
        EXPECT_FALSE(fs::exists(output));
    }
}

TEST_F(SetupTool, HelpListsTheLanguagesItAccepts) {
    const ToolRun help = run({"--help"}, "");
    EXPECT_EQ(help.exit_code, 0);
    // The match includes the column spacing and the language list, so a new catalogue changes this
    // text.
    EXPECT_NE(help.output.find("--lang LANG           language of the interface, one of: en, fr (default fr)"),
              std::string::npos)
        << help.output;
}

TEST_F(SetupTool, ReplacesAnExistingFileOnlyWhenForced) {
    test_helpers::write_file(output, "earlier");
    const std::vector<std::string> arguments{"--clinicien", "Dr M",   "--smtp-server", "smtp.example.org",
                                             "--login",     "m@x.fr", output.string()};
    // The forced run below succeeds with these same options and password, so only the existing
    // file can explain this refusal.
    EXPECT_NE(run(arguments, "secret\n").exit_code, 0);
    EXPECT_EQ(test_helpers::read_file(output), "earlier");
    std::vector<std::string> forced = arguments;
    forced.insert(forced.begin(), "--force");
    EXPECT_EQ(run(forced, "secret\n").exit_code, 0);
    EXPECT_EQ(ordered_json::parse(test_helpers::read_file(output))["clinicien"], "Dr M");
}

} // namespace
