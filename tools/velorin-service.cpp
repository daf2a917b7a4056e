// The analysis service's side of the result files: makes the service's RSA key pair, opens
// result files with its private key, and turns them into a patient report and a trial
// table.
//
//   velorin-service keygen PRIVATE_KEY PUBLIC_PEM [BITS]
//   velorin-service decrypt PRIVATE_KEY RESULT_FILE
//   velorin-service report [--lang LANG] PRIVATE_KEY RESULT_FILE... [-o REPORT.pdf]
//   velorin-service trials [--lang LANG] PRIVATE_KEY RESULT_FILE... [-o TRIALS.csv]
//   velorin-service trials [--lang LANG] --database URL [--clinician CODE] [--from DATE]
//                          [--to DATE] [-o TRIALS.csv]
//   velorin-service serve CONFIG
//
// decrypt prints the record's JSON text, byte for byte, on standard output; report and
// trials write there too without -o, or with "-o -". report makes one PDF with a section
// per result file. Any failure (wrong key, altered or truncated file, a record lacking what
// the report needs) prints a message on standard error and exits 1, and report then writes
// nothing; a usage mistake exits 2. trials skips a result file it cannot read, names it on
// standard error, writes the table of the others and exits 1.
//
// "--help" or "-h", after the tool's name or among a command's words, prints the usage (of
// that command) on standard output and exits 0.

#include "tools/service/record_values.h"
#include "tools/service/report.h"
#include "tools/service/report_texts.h"
#include "tools/service/result_reader.h"
#include "tools/service/result_store.h"
#include "tools/service/scoring.h"
#include "tools/service/serve.h"
#include "tools/service/trial_table.h"

#include "velorin_core/atomic_file.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <exception>
#include <iostream>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t default_bits = 2048;

// Each command and the words that follow it.
constexpr std::pair<std::string_view, std::string_view> synopses[] = {
    {"keygen", "PRIVATE_KEY PUBLIC_PEM [BITS]"},
    {"decrypt", "PRIVATE_KEY RESULT_FILE"},
    {"report", "[--lang LANG] PRIVATE_KEY RESULT_FILE... [-o REPORT.pdf]"},
    {"trials", "[--lang LANG] PRIVATE_KEY RESULT_FILE... [-o TRIALS.csv]"},
    {"trials", "[--lang LANG] --database URL [--clinician CODE] [--from YYYY-MM-DD] [--to YYYY-MM-DD] [-o "
               "TRIALS.csv]"},
    {"serve", "CONFIG"},
};

bool is_command(std::string_view word) {
    return std::any_of(std::begin(synopses), std::end(synopses),
                       [&](const auto& synopsis) { return synopsis.first == word; });
}

// The usage of one command, or of every command when `command` is empty.
std::string usage_of(std::string_view command) {
    std::string text;
    for (const auto& [name, words] : synopses)
        if (command.empty() || command == name)
            text += std::string(text.empty() ? "usage: " : "       ") + "velorin-service " + std::string(name) + " " +
                    std::string(words) + "\n";
    if (command.empty())
        text += "       velorin-service [COMMAND] --help\n";
    if (command.empty() || command == "report" || command == "trials")
        text += "Without -o, or with -o -, the output goes to standard output.\n";
    text.pop_back();
    return text;
}

const std::string usage_text = usage_of("");

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

bool asks_help(const std::string& word) { return word == "--help" || word == "-h"; }

// The options that take the next word as their value.
bool takes_value(const std::string& word) {
    return word == "-o" || word == "--output" || word == "--lang" || word == "--database" || word == "--clinician" ||
           word == "--from" || word == "--to";
}

std::size_t parse_bits(const std::string& text) {
    std::size_t bits = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, bits);
    if (error != std::errc() || stop != end || bits < 1024 || bits > 16384)
        throw UsageError("BITS must be a whole number between 1024 and 16384");
    return bits;
}

// A command's words once its options are taken out.
struct Words {
    std::vector<std::string> operands;
    std::optional<std::string> output;
    std::string lang = "fr";
    std::optional<std::string> database;
    result_store::Selection selection;
};

std::string day(const std::string& option, const std::string& value) {
    static const std::regex form(R"(\d{4}-\d{2}-\d{2})");
    if (!std::regex_match(value, form))
        throw UsageError(option + " needs a day written YYYY-MM-DD, not " + value);
    return value;
}

Words split(const std::vector<std::string>& args) {
    Words words;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool output = arg == "-o" || arg == "--output";
        if (!takes_value(arg)) {
            if (arg.starts_with('-'))
                throw UsageError(args[0] + " has no option " + arg + "\n" + usage_text);
            words.operands.push_back(arg);
            continue;
        }
        if (i + 1 == args.size() || args[i + 1].empty())
            throw UsageError(arg + " needs a value\n" + usage_text);
        const std::string& value = args[++i];
        if (output)
            words.output = value;
        else if (arg == "--lang")
            words.lang = value;
        else if (arg == "--database")
            words.database = value;
        else if (arg == "--clinician")
            words.selection.clinician = value;
        else if (arg == "--from")
            words.selection.from = day(arg, value);
        else
            words.selection.to = day(arg, value);
    }
    if (args[0] == "trials" && words.database) {
        if (!words.operands.empty())
            throw UsageError("trials reads either result files or the database, not both\n" + usage_text);
    } else if (words.database || words.selection.clinician || words.selection.from || words.selection.to) {
        throw UsageError("--database, --clinician, --from and --to select stored results: trials --database only\n" +
                         usage_text);
    } else if (words.operands.size() < 2) {
        throw UsageError(args[0] + " needs a private key and at least one result file\n" + usage_text);
    }
    return words;
}

// The whole output at once, to the file named (replaced whole or not at all) or to standard
// output.
void write_output(const std::optional<std::string>& output, const std::string& bytes) {
    if (output && *output != "-") {
        atomic_file::write(*output, bytes);
        return;
    }
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0)
        throw std::runtime_error("cannot write to standard output");
}

// The record of a result file, checked for what the service reads from it.
scoring::Scored open_result(const Botan::RSA_PrivateKey& key, const std::string& path) {
    scoring::Scored opened{result_reader::read_record(key, path), {}};
    try {
        opened.results = scoring::score(opened.record);
    } catch (const scoring::RecordError& e) {
        throw std::runtime_error("the result file " + path + " cannot be read as a patient record: " + e.what());
    }
    return opened;
}

int report_command(const std::vector<std::string>& args) {
    const Words words = split(args);
    const auto catalogue = report::open_catalogue(words.lang);
    const record_values::Vocabulary vocabulary(record_values::interface_locale_dir());
    const auto key = result_reader::load_private_key(words.operands[0]);
    std::vector<scoring::Scored> records;
    for (std::size_t i = 1; i < words.operands.size(); ++i)
        records.push_back(open_result(*key, words.operands[i]));
    write_output(words.output, report::render(records, catalogue, vocabulary));
    return 0;
}

int trials_command(const std::vector<std::string>& args) {
    const Words words = split(args);
    const auto catalogue = report::open_catalogue(words.lang);
    const report::Texts texts(catalogue);
    const record_values::Vocabulary vocabulary(record_values::interface_locale_dir());
    std::string table = trial_table::header();
    int skipped = 0;
    std::size_t sources = 0;
    const auto add = [&](const auto& open) {
        ++sources;
        try {
            table += trial_table::rows(open(), texts, vocabulary);
        } catch (const std::exception& e) {
            std::cerr << "velorin-service: skipped: " << e.what() << '\n';
            ++skipped;
        }
    };
    if (words.database) {
        pg::refuse_password_in(*words.database);
        pg::Connection database(*words.database);
        for (const auto& record : result_store::records(database, words.selection))
            add([&] { return scoring::Scored{record, scoring::score(record)}; });
    } else {
        const auto key = result_reader::load_private_key(words.operands[0]);
        for (std::size_t i = 1; i < words.operands.size(); ++i)
            add([&] { return open_result(*key, words.operands[i]); });
    }
    write_output(words.output, table);
    if (skipped > 0)
        std::cerr << "velorin-service: " << skipped << " of " << sources
                  << (words.database ? " stored results" : " result files") << " skipped; the table holds the others\n";
    return skipped > 0 ? 1 : 0;
}

// Whether the words of `command` ask for help: "--help" or "-h" as one of its words, not as
// an option's value. A request for help wins over every mistake on the line.
bool help_asked(const std::vector<std::string>& args) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (asks_help(args[i]))
            return true;
        if (takes_value(args[i]))
            ++i;
    }
    return false;
}

void print_help(std::string_view command) {
    const std::string text = usage_of(command) + "\n";
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
        throw std::runtime_error("cannot write to standard output");
}

int run(const std::vector<std::string>& args) {
    const std::string command = args.empty() ? "" : args[0];
    if (asks_help(command)) {
        print_help("");
        return 0;
    }
    if (!is_command(command))
        throw UsageError(usage_text);
    if (help_asked(args)) {
        print_help(command);
        return 0;
    }
    if (command == "keygen" && args.size() >= 3 && args.size() <= 4) {
        result_reader::keygen(args[1], args[2], args.size() == 4 ? parse_bits(args[3]) : default_bits);
        return 0;
    }
    if (command == "decrypt" && args.size() == 3) {
        const std::string text = result_reader::decrypt(*result_reader::load_private_key(args[1]), args[2]);
        std::fwrite(text.data(), 1, text.size(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (command == "report")
        return report_command(args);
    if (command == "trials")
        return trials_command(args);
    if (command == "serve" && args.size() == 2)
        return serve::run(args[1]);
    throw UsageError(usage_text);
}

} // namespace

int main(int argc, char** argv) {
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& e) {
        std::cerr << e.what() << '\n';
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "velorin-service: " << e.what() << '\n';
        return 1;
    }
}
