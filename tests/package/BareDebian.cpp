#include "tests/package/BareDebian.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;
using test_helpers::read_file;
using test_helpers::run_process;

namespace bare_debian {

namespace {

const char* const DEBOOTSTRAP = "/usr/sbin/debootstrap";
const char* const DEBIAN_PATH = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string word; in >> word;)
        found.push_back(word);
    return found;
}

bool has(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// A field of /etc/os-release, without its quotes.
std::string os_release(const std::string& key) {
    std::istringstream lines(read_file("/etc/os-release"));
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with(key + "="))
            continue;
        std::string value = line.substr(key.size() + 1);
        value.erase(std::remove(value.begin(), value.end(), '"'), value.end());
        return value;
    }
    return "";
}

std::string architecture() {
    const auto printed = run_process({"/usr/bin/dpkg", "--print-architecture"});
    if (printed.exit_code != 0)
        throw std::runtime_error("dpkg cannot tell this machine's architecture: " + printed.err);
    return words(printed.out).at(0);
}

// apt's source files on this machine, as apt reads them.
std::vector<fs::path> source_files() {
    std::vector<fs::path> files;
    if (fs::is_regular_file("/etc/apt/sources.list"))
        files.emplace_back("/etc/apt/sources.list");
    std::vector<fs::path> parts;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator("/etc/apt/sources.list.d", error))
        if (entry.is_regular_file() && (entry.path().extension() == ".list" || entry.path().extension() == ".sources"))
            parts.push_back(entry.path());
    std::sort(parts.begin(), parts.end());
    files.insert(files.end(), parts.begin(), parts.end());
    return files;
}

// What apt fetches binary packages from, with the keys that sign it.
struct Source {
    std::vector<std::string> uris;
    std::vector<std::string> suites;
    std::vector<fs::path> keys;
};

// The key files a Signed-By names (it may hold a key itself instead).
std::vector<fs::path> key_files(const std::vector<std::string>& values) {
    std::vector<fs::path> keys;
    for (const std::string& value : values)
        if (value.starts_with('/'))
            keys.emplace_back(value);
    return keys;
}

// The sources of a file in either of apt's formats: paragraphs of fields (.sources), or one
// source a line.
std::vector<Source> sources_in(const fs::path& file) {
    std::vector<Source> found;
    std::istringstream lines(read_file(file));
    if (file.extension() == ".sources") {
        std::map<std::string, std::string> fields;
        std::string last;
        const auto paragraph_ends = [&] {
            if (has(words(fields["types"]), "deb") && words(fields["enabled"]) != std::vector<std::string>{"no"})
                found.push_back(
                    {words(fields["uris"]), words(fields["suites"]), key_files(words(fields["signed-by"]))});
            fields.clear();
        };
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with('#'))
                continue;
            if (words(line).empty()) {
                paragraph_ends();
            } else if (line.starts_with(' ') || line.starts_with('\t')) {
                fields[last] += " " + line;
            } else if (const auto colon = line.find(':'); colon != std::string::npos) {
                last = line.substr(0, colon);
                std::transform(last.begin(), last.end(), last.begin(), [](unsigned char c) { return std::tolower(c); });
                fields[last] = line.substr(colon + 1);
            }
        }
        paragraph_ends();
        return found;
    }
    for (std::string line; std::getline(lines, line);) {
        const std::vector<std::string> parts = words(line.substr(0, line.find('#')));
        if (parts.empty() || parts[0] != "deb")
            continue;
        std::size_t at = 1;
        std::vector<std::string> signed_by;
        if (at < parts.size() && parts[at].starts_with('[')) {
            for (bool last = false; at < parts.size() && !last; ++at) {
                last = parts[at].ends_with(']');
                std::string option = parts[at];
                option.erase(std::remove(option.begin(), option.end(), '['), option.end());
                option.erase(std::remove(option.begin(), option.end(), ']'), option.end());
                if (option.starts_with("signed-by="))
                    signed_by.push_back(option.substr(option.find('=') + 1));
            }
        }
        if (at + 1 < parts.size())
            found.push_back({{parts[at]}, {parts[at + 1]}, key_files(signed_by)});
    }
    return found;
}

// The machine's release and the archive apt fetches it from.
struct Archive {
    std::string suite;
    std::string uri;
};

Archive archive() {
    const std::string suite = os_release("VERSION_CODENAME");
    if (os_release("ID") != "debian" || suite.empty())
        throw std::runtime_error("this machine does not run Debian");
    for (const fs::path& file : source_files())
        for (const Source& source : sources_in(file))
            if (has(source.suites, suite) && !source.uris.empty())
                return {suite, source.uris.front()};
    throw std::runtime_error("apt's sources name no archive of Debian " + suite);
}

// The start of a command line that runs a command in mount and process namespaces of its
// own: its mounts end with it, and so does every process it started, when it ends or when the
// test does (the first process of the namespace is ended then, and every other with it).
std::vector<std::string> isolated() {
    return {"/usr/bin/unshare", "--mount", "--propagation", "private", "--pid", "--fork", "--kill-child", "--"};
}

std::string quoted(const fs::path& path) {
    std::string text = "'";
    for (const char c : path.string())
        text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return text + "'";
}

// Held while the base system is looked for or made, so that one run makes it while another
// waits.
class CacheLock {
public:
    explicit CacheLock(const fs::path& file) : fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
            throw std::runtime_error("cannot lock " + file.string());
    }
    ~CacheLock() { ::close(fd); }
    CacheLock(const CacheLock&) = delete;
    CacheLock& operator=(const CacheLock&) = delete;

private:
    int fd;
};

std::string last_lines(const std::string& text, std::size_t count = 30) {
    std::size_t at = text.size();
    for (std::size_t found = 0; found <= count && at != std::string::npos && at > 0; ++found)
        at = text.rfind('\n', at - 1);
    return at == std::string::npos ? text : text.substr(at + 1);
}

// The base system as a tar file in `cache`, made the first time: debootstrap's minimal
// variant, without the packages it fetched.
fs::path base_system(const fs::path& cache, const Archive& from, const std::string& arch) {
    fs::create_directories(cache);
    const CacheLock lock(cache / "lock");
    const std::string name = from.suite + "-" + arch + "-minbase";
    const fs::path tarball = cache / (name + ".tar");
    if (fs::exists(tarball))
        return tarball;
    const fs::path made = cache / (name + ".bootstrapping");
    fs::remove_all(made); // what an interrupted run left
    // debootstrap mounts /proc and /sys in the new system: in a namespace of its own, they go
    // when it ends, however it ends.
    std::vector<std::string> bootstrap = isolated();
    bootstrap.insert(bootstrap.end(),
                     {DEBOOTSTRAP, "--variant=minbase", "--arch=" + arch, from.suite, made.string(), from.uri});
    const auto bootstrapped = run_process(bootstrap, "", std::chrono::minutes(20));
    if (bootstrapped.exit_code != 0) {
        std::error_code no_log;
        const std::string log = fs::exists(made / "debootstrap/debootstrap.log", no_log)
                                    ? read_file(made / "debootstrap/debootstrap.log")
                                    : "";
        fs::remove_all(made);
        throw std::runtime_error("debootstrap failed: " + last_lines(bootstrapped.out + bootstrapped.err + log));
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(made / "var/cache/apt/archives"))
        if (entry.path().extension() == ".deb")
            fs::remove(entry.path());
    const fs::path partial = cache / (name + ".tar.part");
    const auto packed = run_process({"/usr/bin/tar", "-C", made.string(), "--numeric-owner", "-cf", partial, "."});
    fs::remove_all(made);
    if (packed.exit_code != 0)
        throw std::runtime_error("tar cannot pack the base system: " + packed.err);
    fs::rename(partial, tarball);
    return tarball;
}

// The mount points at or under `folder` in this process's namespace.
std::vector<std::string> mounts_under(const fs::path& folder) {
    std::vector<std::string> found;
    std::istringstream lines(read_file("/proc/self/mountinfo"));
    for (std::string line; std::getline(lines, line);) {
        const std::vector<std::string> fields = words(line);
        if (fields.size() > 4 && (fields[4] + "/").starts_with(folder.string() + "/"))
            found.push_back(fields[4]);
    }
    return found;
}

} // namespace

std::optional<std::string> unavailable() {
    if (::geteuid() != 0)
        return "a bare Debian root needs root: run the test command as root (CI does)";
    if (::access(DEBOOTSTRAP, X_OK) != 0)
        return std::string(DEBOOTSTRAP) + " is missing (scripts/install-deps --tests installs debootstrap)";
    try {
        archive();
    } catch (const std::exception& why) {
        return why.what();
    }
    return std::nullopt;
}

Root::Root(const fs::path& cache) {
    const Archive from = archive();
    const std::string arch = architecture();
    const fs::path tarball = base_system(cache, from, arch);
    std::string pattern = (fs::temp_directory_path() / "velorin-bare-debian-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary folder");
    folder = pattern;
    root = folder / "root";
    try {
        fs::create_directory(root);
        const auto unpacked = run_process({"/usr/bin/tar", "-C", root.string(), "--numeric-owner", "-xpf", tarball});
        if (unpacked.exit_code != 0)
            throw std::runtime_error("tar cannot unpack " + tarball.string() + ": " + unpacked.err);

        // The same archive as this machine's apt, signed by the same keys.
        fs::remove(root / "etc/apt/sources.list");
        for (const fs::path& file : source_files()) {
            fs::copy_file(file, *this / file, fs::copy_options::overwrite_existing);
            for (const Source& source : sources_in(file))
                for (const fs::path& key : source.keys)
                    if (fs::is_regular_file(key) && !fs::exists(*this / key)) {
                        fs::create_directories((*this / key).parent_path());
                        fs::copy_file(key, *this / key);
                    }
        }
        // No package starts a service: the root has no system of its own to run one.
        test_helpers::write_file(root / "usr/sbin/policy-rc.d", "#!/bin/sh\nexit 101\n");
        fs::permissions(root / "usr/sbin/policy-rc.d", fs::perms::owner_all | fs::perms::group_read |
                                                           fs::perms::group_exec | fs::perms::others_read |
                                                           fs::perms::others_exec);
        fs::create_directories(root / "tmp/.X11-unix");
        const fs::path own_path = *this / root;
        fs::create_directories(own_path.parent_path());
        fs::create_directory_symlink(fs::relative(root, own_path.parent_path()), own_path);

        const std::string name = from.suite + "-" + arch;
        archives = cache / (name + "-archives");
        lists = cache / (name + "-lists");
        fs::create_directories(archives / "partial");
        fs::create_directories(lists / "partial");
    } catch (...) {
        fs::remove_all(folder);
        throw;
    }
}

Root::~Root() {
    // Every mount of the root's lives in a command's own namespace. One seen here would be
    // this machine's, whose files removing the root would remove: the root is left then.
    const std::vector<std::string> mounted = mounts_under(folder);
    if (!mounted.empty()) {
        std::fprintf(stderr, "bare Debian root: %s is left in place, %s is mounted in it\n", folder.c_str(),
                     mounted.front().c_str());
        return;
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

std::vector<std::string> Root::command(const std::vector<std::string>& argv) const {
    std::string script = "set -e\n";
    script += "mount -t proc proc " + quoted(root / "proc") + "\n";
    script += "mount --rbind /dev " + quoted(root / "dev") + "\n";
    script += "mount --bind " + quoted(archives) + " " + quoted(root / "var/cache/apt/archives") + "\n";
    script += "mount --bind " + quoted(lists) + " " + quoted(root / "var/lib/apt/lists") + "\n";
    script += "if [ -d /tmp/.X11-unix ]; then mount --bind /tmp/.X11-unix " + quoted(root / "tmp/.X11-unix") + "; fi\n";
    // The shell stays, as the first process of the namespace, so that the command's processes
    // end with it: apt's do not keep the signal that ends a process with its parent.
    script += "status=0\nchroot " + quoted(root) + " /usr/bin/env " + DEBIAN_PATH + " \"$@\" || status=$?\n";
    script += "exit $status\n";
    std::vector<std::string> line = isolated();
    line.insert(line.end(), {"/bin/sh", "-c", script, "sh"});
    line.insert(line.end(), argv.begin(), argv.end());
    return line;
}

test_helpers::ProcessResult Root::run(const std::vector<std::string>& argv, const std::string& input,
                                      std::chrono::steady_clock::duration timeout) const {
    return run_process(command(argv), input, timeout);
}

} // namespace bare_debian
