// velorin-setup: writes the configuration file of a clinician's installation, with the
// mail account scrambled as the program stores it, ready for `velorin FILE`.
//
// Run without options, it asks for every value, one line each, in the order of the options
// below; an empty answer takes the default shown. With options, the values not given take
// their default, and only those without one are asked for. The password is never an option (it
// would show in the process list and the shell's history): it is typed without echo on
// a terminal, or read as the next line of standard input otherwise. The options are checked
// before anything is asked, and each answer as soon as it is typed.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <termios.h>
#include <unistd.h>

#include "velorin_core/atomic_file.h"
#include "velorin_core/json_input.h"
#include "velorin_core/json_text.h"
#include "velorin_core/paths.h"
#include "velorin_store/config.h"
#include "velorin_store/mailing.h"
#include "velorin_store/mailing_settings.h"
#include "velorin_store/mailing_transport.h"
#include "velorin_store/message_catalogue.h"
#include "velorin_store/translation.h"

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

const char* const usage = R"(Usage: velorin-setup [options] OUTPUT_FILE

Writes a clinician configuration file; install it with: velorin OUTPUT_FILE

Options (without any, every value is asked for; an empty answer takes the default.
With options, missing values take their default or, lacking one, are asked for):
  --clinicien CODE      the clinician's code, shown at log-in and in result names
  --age-min YEARS       youngest patient age accepted (default 13)
  --age-max YEARS       oldest patient age accepted (default 65)
  --lang LANG           language of the interface, one of: LANGUAGES (default fr)
  --smtp-server HOST    the mail account's SMTP server (TLS from the first byte)
  --smtp-port PORT      its port (default 465)
  --login LOGIN         the mail account's login
  --force               replace OUTPUT_FILE if it exists
  --help                show this text

The password of the mail account is asked without echo on a terminal, or read as the
next line of standard input when that is not a terminal. It is never an option.
)";

// `values` holds only the options that take a value, so --force alone leaves it empty and value_of
// still asks every question.
struct Arguments {
    std::map<std::string, std::string> values;
    fs::path output;
    bool force = false;
};

// std::invalid_argument marks a mistake in what the user gave: main adds the pointer to --help for
// this type only.
[[noreturn]] void refuse(const std::string& why) { throw std::invalid_argument(why); }

// The languages the program can show its window in: those of the installation's catalogues.
// A configuration in another language could not start the program.
std::vector<std::string> interface_languages() {
    // Filesystem errors derive from std::runtime_error and are caught here too. With an empty
    // list, clinician_configuration finds no language in it and refuses whichever one was chosen.
    try {
        return MessageCatalogue::languages(paths::gui_dir() / "locale", translation::APP_NAME);
    } catch (const std::runtime_error&) {
        return {}; // no installation around the tool: no language can be checked
    }
}

std::string language_list() {
    std::string list;
    for (const std::string& lang : interface_languages())
        list += (list.empty() ? "" : ", ") + lang;
    return list.empty() ? "none (no message catalogue was found beside the program)" : list;
}

// Replaces the first "LANGUAGES" in the usage text, so the word must stay in it and must not
// appear earlier for another purpose. Without it, find returns npos and replace throws
// std::out_of_range.
std::string usage_text() {
    std::string text = usage;
    const std::string mark = "LANGUAGES";
    return text.replace(text.find(mark), mark.size(), language_list());
}

// The question goes to standard error, which keeps it out of a redirected standard output.
std::string read_answer(const std::string& question) {
    std::cerr << question << " : " << std::flush;
    std::string line;
    // End of input is refused rather than taken as an empty answer, which would silently select
    // the default. A last line without a newline still counts as an answer.
    if (!std::getline(std::cin, line))
        refuse("no answer for \"" + question + "\" on standard input");
    // Input with Windows line ends leaves a carriage return here. Kept, it would make "465" fail
    // the number check and an empty line look like an answer.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

// Terminal echo off for as long as the object lives.
class EchoOff {
public:
    // active_ is true only when standard input is a terminal whose settings were saved. With piped
    // input nothing is changed, and the destructor has nothing to restore.
    EchoOff() : active_(::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved_) == 0) {
        if (!active_)
            return;
        // Works on a copy, so saved_ keeps the settings to return to. Only the echo bit is
        // cleared, which leaves line editing as it was; TCSAFLUSH drops unread terminal input, so
        // keys typed ahead do not end up in the password.
        termios silent = saved_;
        silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
    }
    // A copy would restore the terminal a second time, perhaps while another object still needs
    // the echo off.
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;
    // Runs as well when read_answer or the empty-password check throws, so a refusal does not
    // leave the terminal silent.
    ~EchoOff() {
        if (!active_)
            return;
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
        // The user's Enter was not echoed, so the cursor is still on the question's line.
        std::cerr << '\n';
    }

private:
    // Declared before active_ because members are initialised in this order: the constructor's
    // tcgetattr fills saved_ while initialising active_, and the reverse order would then clear it
    // again.
    termios saved_{};
    bool active_;
};

std::string read_password() {
    const EchoOff no_echo;
    const std::string password = read_answer("Mail account password");
    if (password.empty())
        refuse("the mail account's password is empty");
    return password;
}

// Accepts the text only if std::stoi used all of it: "65x" stops after 2 of 3 characters and is
// refused. Both bounds are allowed values.
int whole_number(const std::string& text, const char* what, int lowest, int highest) {
    std::size_t used = 0;
    int value = 0;
    try {
        value = std::stoi(text, &used);
    } catch (const std::logic_error&) {
        // std::stoi reports text without a number and a number too large for int by exceptions
        // derived from std::logic_error. Zero characters used sends both to the refusal below,
        // which names the value and its range.
        used = 0;
    }
    if (used == 0 || used != text.size() || value < lowest || value > highest)
        refuse(std::string(what) + " must be a whole number from " + std::to_string(lowest) + " to " +
               std::to_string(highest) + ", not \"" + text + "\"");
    return value;
}

int youngest_age(const std::string& text) { return whole_number(text, "the youngest age", 0, 130); }
int oldest_age(const std::string& text) { return whole_number(text, "the oldest age", 0, 130); }
int smtp_port(const std::string& text) { return whole_number(text, "the SMTP port", 1, 65535); }

void check_not_empty(const std::string& value, const char* what) {
    if (value.empty())
        refuse(std::string(what) + " is empty");
}

void check_language(const std::string& lang) {
    const std::vector<std::string> languages = interface_languages();
    if (std::find(languages.begin(), languages.end(), lang) == languages.end())
        refuse("Velorin cannot show its window in the language \"" + lang + "\": it has catalogues for " +
               language_list());
}

void check_host(const std::string& host) {
    if (!mailing::is_host_name(host))
        refuse("\"" + host + "\" is not a host name or address");
}

struct Field {
    const char* option;
    const char* question;
    std::optional<std::string> fallback;
    void (*check)(const std::string& value); // refuses a value the configuration cannot hold
};

const std::vector<Field> fields{
    {"--clinicien", "Clinician code", std::nullopt,
     [](const std::string& value) { check_not_empty(value, "the clinician's code"); }},
    {"--age-min", "Youngest patient age", "13", [](const std::string& value) { youngest_age(value); }},
    {"--age-max", "Oldest patient age", "65", [](const std::string& value) { oldest_age(value); }},
    {"--lang", "Interface language", "fr", check_language},
    {"--smtp-server", "SMTP server (TLS from the first byte)", std::nullopt, check_host},
    {"--smtp-port", "SMTP port", "465", [](const std::string& value) { smtp_port(value); }},
    {"--login", "Mail account login", std::nullopt,
     [](const std::string& value) { check_not_empty(value, "the mail account's login"); }},
};

bool takes_value(const std::string& argument) {
    return std::any_of(fields.begin(), fields.end(), [&](const Field& field) { return argument == field.option; });
}

// A request for help wins over every mistake on the line; an option's value is no request.
bool help_asked(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--help" || argument == "-h")
            return true;
        if (takes_value(argument))
            ++i;
    }
    return false;
}

Arguments parse_arguments(int argc, char** argv) {
    Arguments arguments;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--force") {
            arguments.force = true;
        } else if (argument.starts_with("--password") || argument.starts_with("--pwd")) {
            refuse("the password is never taken from the command line, where others could read it; "
                   "type it when asked, or give it on standard input");
        } else if (argument.starts_with("--")) {
            if (!takes_value(argument))
                refuse("unknown option " + argument);
            if (i + 1 == argc)
                refuse("option " + argument + " needs a value");
            arguments.values[argument] = argv[++i];
        } else if (arguments.output.empty()) {
            arguments.output = argument;
        } else {
            refuse("only one output file may be given");
        }
    }
    if (arguments.output.empty())
        refuse("no output file given");
    return arguments;
}

using Values = std::map<std::string, std::string>;

// Once both ages are known.
void check_ages(const Values& values) {
    const auto youngest = values.find("--age-min");
    const auto oldest = values.find("--age-max");
    if (youngest != values.end() && oldest != values.end() &&
        youngest_age(youngest->second) >= oldest_age(oldest->second))
        refuse("the youngest age must be below the oldest");
}

// The values the command line settles: those given, and with any option given the defaults of
// the others. All are checked before anything is asked, so that a mistake on the command line
// costs no typing.
Values settled_values(const Arguments& arguments) {
    Values values;
    for (const Field& field : fields) {
        const auto given = arguments.values.find(field.option);
        if (given != arguments.values.end())
            values[field.option] = given->second;
        else if (field.fallback && !arguments.values.empty())
            values[field.option] = *field.fallback;
        else
            continue;
        field.check(values[field.option]);
    }
    check_ages(values);
    return values;
}

// The values still missing are asked for, each checked as soon as it is typed; the password
// comes last. The installation's scrambling key is read first: without it nothing could be
// written, however much was typed.
ordered_json clinician_configuration(const Arguments& arguments) {
    Values answers = settled_values(arguments);
    const mailing::ScrambleKey key = mailing::load_settings().scramble_key;
    for (const Field& field : fields) {
        if (answers.contains(field.option))
            continue;
        const std::string question =
            std::string(field.question) + (field.fallback ? " [" + *field.fallback + "]" : std::string());
        std::string answer = read_answer(question);
        if (answer.empty() && field.fallback)
            answer = *field.fallback;
        field.check(answer);
        answers[field.option] = answer;
        check_ages(answers);
    }
    const std::string password = read_password();

    return ordered_json{
        {"clinicien", answers["--clinicien"]},
        {"limites_age", {youngest_age(answers["--age-min"]), oldest_age(answers["--age-max"])}},
        {"mailing",
         {{"smtp_server", mailing::encode(answers["--smtp-server"], key)},
          {"smtp_port", smtp_port(answers["--smtp-port"])},
          {"login", mailing::encode(answers["--login"], key)},
          {"pwd", mailing::encode(password, key)}}},
        {"lang", answers["--lang"]},
        {"type", "clinicien"},
    };
}

} // namespace

int main(int argc, char** argv) {
    try {
        if (help_asked(argc, argv)) {
            std::cout << usage_text();
            return EXIT_SUCCESS;
        }
        const Arguments arguments = parse_arguments(argc, argv);
        if (fs::exists(arguments.output) && !arguments.force)
            refuse(arguments.output.string() + " exists already; give --force to replace it");
        const std::string bytes = json_text::dump_utf8(clinician_configuration(arguments)) + "\n";
        // Whatever the store would refuse at `velorin FILE` is refused here, before writing.
        VLGuiConfig::validate(json_input::parse(bytes, "configuration file", arguments.output));
        // The file holds the mail account, scrambled but not encrypted: for its owner only.
        atomic_file::write(arguments.output, bytes, fs::perms::owner_read | fs::perms::owner_write);
        std::cout << "Configuration written to " << arguments.output.string() << "\n"
                  << "Install it with: velorin " << arguments.output.string() << "\n";
        return EXIT_SUCCESS;
    } catch (const std::invalid_argument& wrong) {
        std::cerr << "velorin-setup: " << wrong.what() << "\n(velorin-setup --help shows the options)\n";
    } catch (const std::exception& failure) {
        std::cerr << "velorin-setup: " << failure.what() << "\n";
    }
    return EXIT_FAILURE;
}
