// The analysis service's side of the result files: makes the service's RSA key pair, opens
// result files with its private key, and turns them into a patient report and a trial
// table.
//
//   velorin-service keygen PRIVATE_KEY PUBLIC_PEM [BITS]
//   velorin-service decrypt PRIVATE_KEY RESULT_FILE
//   velorin-service report [--lang LANG] PRIVATE_KEY RESULT_FILE -o REPORT.pdf
//   velorin-service trials PRIVATE_KEY RESULT_FILE... -o TRIALS.csv
//
// decrypt prints the record's JSON text, byte for byte, on standard output. Any failure
// (wrong key, altered or truncated file, a record lacking what the report needs) prints a
// message on standard error and exits 1; a usage mistake exits 2. trials skips a result
// file it cannot read, names it on standard error, writes the table of the others and
// exits 1.

#include "tools/service/report.h"
#include "tools/service/result_reader.h"
#include "tools/service/scoring.h"
#include "tools/service/trial_table.h"

#include "velorin_core/atomic_file.h"

#include <charconv>
#include <cstdio>
#include <exception>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr std::size_t default_bits = 2048;

const char* const usage_text = "usage: velorin-service keygen PRIVATE_KEY PUBLIC_PEM [BITS]\n"
                               "       velorin-service decrypt PRIVATE_KEY RESULT_FILE\n"
                               "       velorin-service report [--lang LANG] PRIVATE_KEY RESULT_FILE -o REPORT.pdf\n"
                               "       velorin-service trials PRIVATE_KEY RESULT_FILE... -o TRIALS.csv";

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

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
};

Words split(const std::vector<std::string>& args, bool takes_lang) {
    Words words;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool output = arg == "-o" || arg == "--output";
        const bool lang = takes_lang && arg == "--lang";
        if (!output && !lang) {
            if (arg.starts_with('-'))
                throw UsageError(args[0] + " has no option " + arg + "\n" + usage_text);
            words.operands.push_back(arg);
            continue;
        }
        if (i + 1 == args.size() || args[i + 1].empty())
            throw UsageError(arg + " needs a value\n" + usage_text);
        if (output)
            words.output = args[++i];
        else
            words.lang = args[++i];
    }
    if (!words.output)
        throw UsageError(args[0] + " needs its output file: -o FILE\n" + usage_text);
    return words;
}

// The record of a result file, checked for what the service reads from it.
struct Opened {
    nlohmann::ordered_json record;
    scoring::Results results;
};

Opened open_result(const Botan::RSA_PrivateKey& key, const std::string& path) {
    Opened opened{result_reader::read_record(key, path), {}};
    try {
        opened.results = scoring::score(opened.record);
    } catch (const scoring::RecordError& e) {
        throw std::runtime_error("the result file " + path + " cannot be read as a patient record: " + e.what());
    }
    return opened;
}

int report_command(const std::vector<std::string>& args) {
    const Words words = split(args, true);
    if (words.operands.size() != 2)
        throw UsageError(usage_text);
    const auto catalogue = report::open_catalogue(words.lang);
    const auto key = result_reader::load_private_key(words.operands[0]);
    const Opened opened = open_result(*key, words.operands[1]);
    atomic_file::write(*words.output, report::render(opened.record, opened.results, catalogue));
    return 0;
}

int trials_command(const std::vector<std::string>& args) {
    const Words words = split(args, false);
    if (words.operands.size() < 2)
        throw UsageError(usage_text);
    const auto key = result_reader::load_private_key(words.operands[0]);
    std::string table = trial_table::header();
    int skipped = 0;
    for (std::size_t i = 1; i < words.operands.size(); ++i) {
        try {
            const Opened opened = open_result(*key, words.operands[i]);
            table += trial_table::rows(opened.record, opened.results);
        } catch (const std::exception& e) {
            std::cerr << "velorin-service: skipped: " << e.what() << '\n';
            ++skipped;
        }
    }
    atomic_file::write(*words.output, table);
    if (skipped > 0)
        std::cerr << "velorin-service: " << skipped << " of " << words.operands.size() - 1
                  << " result files skipped; the table holds the others\n";
    return skipped > 0 ? 1 : 0;
}

int run(const std::vector<std::string>& args) {
    const std::string command = args.empty() ? "" : args[0];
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
