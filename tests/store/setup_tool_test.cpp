// The clinician's set-up tool, run as a program.

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/store/mail_test_support.h"
#include "velorin_store/config.h"
#include "velorin_store/mailing.h"

using namespace mail_test;
using nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

// Starts the set-up program as a separate process and judges it by its exit status, the text it
// prints and the configuration file it leaves. Two ways of starting it are shared by the tests:
// run feeds it input and gives back its output, while run_watched also keeps the two output
// streams apart and counts the input it left unread. Each test has its own installation folder,
// and the path handed to the tool as its last argument lies inside it. Accepted runs are checked
// by parsing that file and decoding its mail fields with the test key, refused ones by the message
// and by the file being absent or unchanged.
class SetupTool : public ::testing::Test {
protected:
    // The arguments come by value, so the program's path can be put in front without changing the
    // caller's list, which a test may use again for a second run.
    ToolRun run(std::vector<std::string> arguments, const std::string& input) const {
        arguments.insert(arguments.begin(), VELORIN_SETUP_TOOL);
        return run_with_input(arguments, input);
    }

    // Standard output and standard error are kept apart here, so that a test can require one of
    // them to be empty.
    struct WatchedRun {
        int exit_code;
        std::string out;
        std::string err;
        std::size_t unread; // bytes of the input left unread
    };

    // Runs the tool with `input` waiting in a pipe that the test holds open, so that what the
    // tool did not read stays there to be counted; the input must hold every answer the tool
    // could ask for, as the tool would wait for more.
    WatchedRun run_watched(std::vector<std::string> arguments, const std::string& input) const {
        // A named pipe rather than a file, because the launch takes its standard input by path and
        // the kernel can say how much a pipe still holds.
        const fs::path fifo = installation.folder() / "input";
        EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const int held = ::open(fifo.c_str(), O_RDWR); // a writer, so the tool's open does not wait
        EXPECT_GE(held, 0);
        // The write comes before the tool starts, which works because the held descriptor is a
        // reader as well. The input must fit in the pipe's buffer, or this call would block with
        // nobody reading.
        EXPECT_EQ(::write(held, input.data(), input.size()), static_cast<ssize_t>(input.size()));
        arguments.insert(arguments.begin(), VELORIN_SETUP_TOOL);
        test_support::Launch launch(arguments);
        launch.input = fifo;
        launch.output = installation.folder() / "out";
        launch.error = installation.folder() / "err";
        WatchedRun run{};
        // The test's own descriptor counts as a writer, so the tool never meets an end of input.
        // If it asks for more than the input holds, it waits until this limit and wait() throws.
        run.exit_code = ChildProcess(launch).wait(60s);
        int unread = 0;
        // Counted after the tool has ended and before the descriptor is closed: a pipe's unread
        // bytes last only while some descriptor to it is open.
        EXPECT_EQ(::ioctl(held, FIONREAD, &unread), 0);
        ::close(held);
        // Tests call this method in a loop, and mkfifo fails on a path that exists, so the name
        // has to be free again for the next call.
        fs::remove(fifo);
        run.unread = static_cast<std::size_t>(unread);
        run.out = test_helpers::read_file(launch.output);
        run.err = test_helpers::read_file(launch.error);
        return run;
    }

    TestInstallation installation;
    // Declared after the installation because its initialiser uses the installation's folder, and
    // members are initialised in the order of declaration.
    const fs::path output = installation.folder() / "cabinet.velorin_config";
};

TEST_F(SetupTool, OptionsAndPasswordOnInputMakeAnInstallableConfiguration) {
    // Every value but the password is given as an option, so the input is a single line.
    const ToolRun tool =
        run({"--clinicien", "Dr Zoé Lefèvre", "--age-min", "16", "--age-max", "70", "--lang", "en", "--smtp-server",
             "smtp.cabinet-lefevre.fr", "--smtp-port", "465", "--login", server_login, output.string()},
            server_password + "\n");
    ASSERT_EQ(tool.exit_code, 0) << tool.output;
    EXPECT_NE(tool.output.find("velorin " + output.string()), std::string::npos) << tool.output;

    const std::string bytes = test_helpers::read_file(output);
    // Searching the raw bytes rather than the parsed fields shows that neither secret stands in
    // clear anywhere in the file.
    EXPECT_EQ(bytes.find(server_password), std::string::npos);
    EXPECT_EQ(bytes.find(server_login), std::string::npos);
    // The mask keeps the nine read, write and execute bits, so the comparison asks for exactly
    // 0600: any access for the group or for others fails it.
    EXPECT_EQ(fs::status(output).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    const ordered_json written = ordered_json::parse(bytes);
    EXPECT_EQ(written["clinicien"], "Dr Zoé Lefèvre");
    EXPECT_EQ(written["limites_age"], ordered_json({16, 70}));
    EXPECT_EQ(written["lang"], "en");
    EXPECT_EQ(written["type"], "clinicien");
    EXPECT_EQ(written["mailing"]["smtp_port"], 465);
    EXPECT_EQ(mailing::decode(written["mailing"]["smtp_server"].get<std::string>(), test_key),
              "smtp.cabinet-lefevre.fr");
    EXPECT_EQ(mailing::decode(written["mailing"]["login"].get<std::string>(), test_key), server_login);
    EXPECT_EQ(mailing::decode(written["mailing"]["pwd"].get<std::string>(), test_key), server_password);

    // The tool checked the file in a scratch data directory, never in the user's.
    EXPECT_FALSE(fs::exists(installation.data_dir()));
    // The file is read back through the configuration class of the store, and the whole document
    // must match, not just the fields checked above.
    VLGuiConfig::set_config_from_file(output);
    EXPECT_EQ(VLGuiConfig::get_config(), written);
}

TEST_F(SetupTool, MissingValuesAreAskedWithDefaults) {
    // The answers in order are code, youngest age, oldest age, language, server, port, login and
    // password. The empty lines are answers two, three, four and six, which take the defaults 13,
    // 65, fr and 465.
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
    const ToolRun tool =
        run_with_input({"/usr/bin/python3", RUN_IN_TERMINAL_SCRIPT, (installation.folder() / "answers").string(),
                        VELORIN_SETUP_TOOL, output.string()},
                       "");
    ASSERT_EQ(tool.exit_code, 0) << tool.output;
    // The terminal echoes the other answers, not the password.
    EXPECT_NE(tool.output.find("martin@example.org"), std::string::npos) << tool.output;
    EXPECT_EQ(tool.output.find(server_password), std::string::npos) << tool.output;
    const ordered_json written = ordered_json::parse(test_helpers::read_file(output));
    // Shows that the password did reach the tool; otherwise its absence from the output would
    // prove nothing.
    EXPECT_EQ(mailing::decode(written["mailing"]["pwd"].get<std::string>(), test_key), server_password);
}

// A mistake on the command line costs no typing: it is refused at once, on standard error,
// before any question is shown or any input read, and nothing is written.
TEST_F(SetupTool, AMistakeOnTheCommandLineIsRefusedBeforeAnythingIsAsked) {
    // The values that have no default. With these given, the password is all that remains to be
    // asked.
    const std::vector<std::string> complete{"--clinicien",      "Dr Martin", "--smtp-server",
                                            "smtp.example.org", "--login",   "martin@example.org"};
    // Extra options go after the complete set, so some appear twice: "--clinicien" comes first
    // with "Dr Martin" and then with an empty value, and the refusal expected is the one for the
    // empty value.
    const auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> arguments = complete;
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return arguments;
    };
    // Each case pairs arguments with a part of the message expected. Cases that leave out the
    // complete set show that a bad option is refused even while other values are missing;
    // "--age-min 70" alone fails against the default oldest age of 65.
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        const char* said;
    } cases[] = {
        {"password on the command line", with({"--password", "secret"}), "never taken from the command line"},
        {"port out of range", with({"--smtp-port", "70000"}), "SMTP port must be a whole number from 1 to 65535"},
        {"port not a number", with({"--smtp-port", "465a"}), "SMTP port"},
        {"ages the wrong way round", with({"--age-min", "65", "--age-max", "13"}), "youngest age must be below"},
        {"youngest age above the default oldest", {"--age-min", "70"}, "youngest age must be below"},
        {"age not a number", {"--age-max", "soixante"}, "the oldest age must be a whole number"},
        {"server name that is a URL", with({"--smtp-server", "evil.example/x?"}), "not a host name"},
        {"empty clinician code", with({"--clinicien", ""}), "the clinician's code is empty"},
        {"empty login", with({"--login", ""}), "the mail account's login is empty"},
        {"unknown option", with({"--smtp-user", "x"}), "unknown option"},
        // Velorin could not start on it: the window has no texts in that language. The other
        // values would be asked for.
        {"language without a catalogue",
         {"--lang", "de"},
         "Velorin cannot show its window in the language \"de\": it has catalogues for en, fr"},
        {"a language's general form only", with({"--lang", "fr_FR.UTF-8"}), "catalogues for en, fr"},
    };
    // Every answer the tool could ask for, the password last.
    const std::string answers = "Dr Martin\n13\n65\nfr\nsmtp.example.org\n465\nmartin@example.org\nsecret\n";
    for (const auto& [name, arguments, said] : cases) {
        SCOPED_TRACE(name);
        std::vector<std::string> argv = arguments;
        argv.push_back(output.string());
        const WatchedRun tool = run_watched(argv, answers);
        EXPECT_EQ(tool.exit_code, 1);
        EXPECT_EQ(tool.out, "");
        // The message must be the very first text on standard error, so a question printed there
        // before it fails the check too.
        EXPECT_TRUE(tool.err.starts_with("velorin-setup: ")) << "asked before refusing: " << tool.err;
        EXPECT_NE(tool.err.find(said), std::string::npos) << tool.err;
        // All 66 bytes must still be in the pipe; reading even the first answer would lower the
        // count.
        EXPECT_EQ(tool.unread, answers.size()) << "standard input was read";
        EXPECT_FALSE(fs::exists(output));
    }
}

// What is typed is refused as soon as it is, not after the password.
TEST_F(SetupTool, RefusesUnsafeOrInvalidAnswersAndWritesNothing) {
    const std::vector<std::string> complete{"--clinicien",      "Dr Martin", "--smtp-server",
                                            "smtp.example.org", "--login",   "martin@example.org"};
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        std::string input;
        const char* said;
        // True when everything before the password was acceptable, so that its question is
        // expected in the output.
        bool password_asked;
    } cases[] = {
        {"no password", complete, "", "no answer", true},
        {"empty password", complete, "\n", "password is empty", true},
        {"age not a number",
         {},
         "Dr Martin\nseize\n65\nfr\nsmtp.example.org\n465\nm@x.fr\nsecret\n",
         "the youngest age must be a whole number",
         false},
        {"ages the wrong way round",
         {},
         "Dr Martin\n65\n13\nfr\nsmtp.example.org\n465\nm@x.fr\nsecret\n",
         "youngest age must be below",
         false},
        {"language without a catalogue",
         {},
         "Dr Martin\n\n\nde\nsmtp.example.org\n465\nm@x.fr\nsecret\n",
         "in the language \"de\"",
         false},
    };
    for (const auto& [name, arguments, input, said, password_asked] : cases) {
        SCOPED_TRACE(name);
        std::vector<std::string> argv = arguments;
        argv.push_back(output.string());
        // The plain run is needed here: under run_watched the input would never end, and the case
        // with empty input would wait instead of reporting "no answer".
        const ToolRun tool = run(argv, input);
        EXPECT_EQ(tool.exit_code, 1);
        EXPECT_NE(tool.output.find(said), std::string::npos) << tool.output;
        // Both sides are booleans, so this checks presence and absence alike. In the case with
        // "seize" the second answer is wrong, and the password, eighth in line, must not have been
        // asked for.
        EXPECT_EQ(tool.output.find("Mail account password") != std::string::npos, password_asked) << tool.output;
        EXPECT_FALSE(fs::exists(output));
    }
}

// Help goes to standard output with status 0, asks nothing and lists the languages accepted.
TEST_F(SetupTool, HelpListsTheLanguagesItAccepts) {
    // The last two requests also hold an unsupported language and an unknown option, either of
    // which is refused without the help option; help must win over both, wherever it stands.
    const std::vector<std::string> requests[] = {
        {"--help"}, {"-h"}, {"--lang", "de", "--help"}, {"--bogus", "-h", output.string()}};
    for (const std::vector<std::string>& request : requests) {
        SCOPED_TRACE(request.front() + " ... " + request.back());
        const WatchedRun help = run_watched(request, "Dr M\n");
        EXPECT_EQ(help.exit_code, 0);
        EXPECT_EQ(help.err, "");
        // The whole of "Dr M" and its newline, five bytes, is still waiting.
        EXPECT_EQ(help.unread, 5u);
        EXPECT_NE(help.out.find("--lang LANG           language of the interface, one of: en, fr (default fr)"),
                  std::string::npos)
            << help.out;
        EXPECT_FALSE(fs::exists(output));
    }
}

TEST_F(SetupTool, ReplacesAnExistingFileOnlyWhenForced) {
    test_helpers::write_file(output, "earlier");
    const std::vector<std::string> arguments{"--clinicien", "Dr M",   "--smtp-server", "smtp.example.org",
                                             "--login",     "m@x.fr", output.string()};
    // The arguments and the password are valid, so the existing file is the only reason left to
    // refuse.
    EXPECT_NE(run(arguments, "secret\n").exit_code, 0);
    EXPECT_EQ(test_helpers::read_file(output), "earlier");
    std::vector<std::string> forced = arguments;
    forced.insert(forced.begin(), "--force");
    EXPECT_EQ(run(forced, "secret\n").exit_code, 0);
    // Parsing also shows that the old content was replaced as a whole, since a remnant of
    // "earlier" would not be valid JSON.
    EXPECT_EQ(ordered_json::parse(test_helpers::read_file(output))["clinicien"], "Dr M");
}

} // namespace
