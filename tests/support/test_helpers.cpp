/*
 * Gives tests scratch folders that remove themselves and runs programs with their streams kept in
 * files. run_process builds on TempDir and ChildProcess, and service_public_key makes its key pair
 * with two such runs.
 */
#include "tests/support/test_helpers.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "tests/support/ChildProcess.h"

namespace fs = std::filesystem;

namespace test_helpers {

TempDir::TempDir() {
    // mkdtemp replaces the six X inside the string itself, so it needs this writable copy, and
    // path_ is set only after it has succeeded.
    std::string pattern = (fs::temp_directory_path() / "velorin-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary folder");
    path_ = pattern;
}

TempDir::~TempDir() {
    // A folder that a test made read-only could not be emptied, so the owner's rights are added
    // back first. The error code keeps both calls from throwing out of a destructor.
    std::error_code ignored;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    // Written bytes may still sit in the stream's buffer; flushing before the check makes a full
    // disk show up here.
    if (!out.flush())
        throw std::runtime_error("cannot write " + path.string());
}

ProcessResult run_process(const std::vector<std::string>& argv, const std::optional<std::string>& input,
                          std::chrono::steady_clock::duration timeout) {
    // Output goes to files, so a chatty child can never block on a full pipe.
    const TempDir capture;
    test_support::Launch launch(argv);
    launch.output = capture / "out";
    launch.error = capture / "err";
    if (input) {
        write_file(capture / "in", *input);
        launch.input = capture / "in";
    }
    ProcessResult result;
    {
        // The inner block destroys the child before its output files are read and before `capture`
        // removes them.
        test_support::ChildProcess child(launch);
        result.exit_code = child.wait(timeout);
    }
    result.out = read_file(capture / "out");
    result.err = read_file(capture / "err");
    return result;
}

const fs::path& service_public_key() {
    static const TempDir keys;
    // Made on the first call and kept. If the lambda throws, the next call tries again. `keys` is
    // declared first, so its folder exists before the files and outlives `made`.
    static const fs::path made = [] {
        const fs::path public_key = keys / "public.pem";
        const ProcessResult pair = run_process({"/usr/bin/openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt",
                                                "rsa_keygen_bits:2048", "-out", (keys / "service.key").string()});
        const ProcessResult pub = run_process(
            {"/usr/bin/openssl", "pkey", "-in", (keys / "service.key").string(), "-pubout", "-out", public_key});
        if (pair.exit_code != 0 || pub.exit_code != 0)
            throw std::runtime_error("openssl could not make a key pair: " + pair.err + pub.err);
        return public_key;
    }();
    return made;
}

} // namespace test_helpers
