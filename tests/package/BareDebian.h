#pragma once
// A bare Debian root of the machine's own release, in a folder of the test's: Debian's
// minimal system as debootstrap makes it, from the archive this machine's apt uses, with
// nothing else installed. Commands run in it through chroot, each in mount and process
// namespaces of its own in which the root gets /proc, /dev, apt's caches and the X server's
// sockets: those mounts and every process the command started end with it, or with the test
// if it dies first, so none is ever left behind.

#include "tests/support/test_helpers.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace bare_debian {

// Why no root can be made on this machine (not root, no debootstrap, no Debian archive in
// apt's sources), or nothing when one can.
std::optional<std::string> unavailable();

class Root {
public:
    // Unpacks the base system kept in `cache` (debootstrap makes it there the first time, and
    // apt keeps the packages it fetches there too, so that later runs fetch nothing twice),
    // then gives the root this machine's apt sources. Throws std::runtime_error when a step
    // fails.
    explicit Root(const std::filesystem::path& cache);
    ~Root();
    Root(const Root&) = delete;
    Root& operator=(const Root&) = delete;

    // A path inside the root, as the test reaches it. The root's own folder leads back to its
    // top inside it, so such a path means the same file to a program run in the root: a home
    // folder or a socket given to one can be named as the test names it.
    std::filesystem::path operator/(const std::filesystem::path& inside) const { return root / inside.relative_path(); }

    // The command line that runs `argv` in the root (argv[0] is looked up on Debian's PATH
    // there), with the test's environment but for PATH. The process it starts keeps the
    // namespaces and ignores SIGTERM: SIGKILL ends it, and the command with it.
    std::vector<std::string> command(const std::vector<std::string>& argv) const;
    // Runs `argv` in the root to its end; standard input is `input`.
    test_helpers::ProcessResult run(const std::vector<std::string>& argv, const std::string& input = "",
                                    std::chrono::steady_clock::duration timeout = std::chrono::minutes(15)) const;

private:
    std::filesystem::path folder; // the test's, removed with the root
    std::filesystem::path root;
    std::filesystem::path archives; // apt's downloaded packages, kept between runs
    std::filesystem::path lists;    // apt's package lists, kept between runs
};

} // namespace bare_debian
