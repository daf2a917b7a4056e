/*
 * Gives tests scratch folders, whole-file reading and writing, and a way to run a program and
 * collect its exit code and output. run_process builds on the rest: it sends the child's two
 * output streams to files in a TempDir, waits, and reads them back before the folder goes on
 * return. service_public_key makes its key pair through run_process.
 */
#include "tests/result/test_helpers.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace fs = std::filesystem;

namespace test_helpers {

TempDir::TempDir() {
    // mkdtemp overwrites the six X in this buffer, so path_ can take the name only after the call.
    std::string pattern = (fs::temp_directory_path() / "velorin-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary folder");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overloads keep the destructor from throwing. Permissions come first, since a
    // folder its owner cannot write to would keep its entries.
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
    if (!out.flush())
        throw std::runtime_error("cannot write " + path.string());
}

ProcessResult run_process(const std::vector<std::string>& argv) {
    // Output goes to files, so a chatty child can never block on a full pipe.
    const TempDir capture;
    const std::string out_path = (capture / "out").string();
    const std::string err_path = (capture / "err").string();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    // posix_spawn finds the end of the arguments by this null pointer.
    args.push_back(nullptr);

    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error("cannot start " + argv.front());
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        throw std::runtime_error("lost the child process " + argv.front());

    ProcessResult result;
    // A child killed by a signal has no exit code; signal 9 gives 128 + 9 = 137, as in a shell.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    return result;
}

const fs::path& service_public_key() {
    // Declared before the path so that the folder exists when the lambda fills it. Both are
    // static: openssl runs once, and the files last until the process ends.
    static const TempDir keys;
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
