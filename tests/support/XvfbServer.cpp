#include "tests/support/XvfbServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <regex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace test_support {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto START_DEADLINE = std::chrono::seconds(20);
constexpr auto STOP_DEADLINE = std::chrono::seconds(5);

// Reads the display number Xvfb writes once it is ready; empty on end of file or deadline.
std::string readDisplayNumber(int fd) {
  std::string text;
  const auto deadline = Clock::now() + START_DEADLINE;
  while (text.find('\n') == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      return {};
    }
    pollfd ready{fd, POLLIN, 0};
    const int polled = poll(&ready, 1, static_cast<int>(left));
    if (polled < 0 && errno == EINTR) {
      continue;
    }
    if (polled <= 0) {
      return {};
    }
    char chunk[32];
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got <= 0) {
      return {};
    }
    text.append(chunk, static_cast<std::size_t>(got));
  }
  return text.substr(0, text.find('\n'));
}

void stop(pid_t pid) {
  kill(pid, SIGTERM);
  const auto deadline = Clock::now() + STOP_DEADLINE;
  while (waitpid(pid, nullptr, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

} // namespace

XvfbServer::XvfbServer(int width, int height) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("Xvfb: cannot create a pipe: ") + std::strerror(errno));
  }
  // Everything the child needs is prepared before fork: it may only call async-signal-safe
  // functions until exec.
  const std::string fd_text = std::to_string(pipe_fds[1]);
  const std::string geometry = std::to_string(width) + "x" + std::to_string(height) + "x24";
  std::vector<const char*> argv{"Xvfb", "-displayfd", fd_text.c_str(), "-screen", "0",
                                geometry.c_str(), "-nolisten", "tcp", "-noreset", nullptr};
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) {
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    throw std::runtime_error(std::string("Xvfb: cannot fork: ") + std::strerror(errno));
  }
  if (pid_ == 0) {
    // Killed with the test process, even when that one crashes.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) {
      _exit(127);
    }
    fcntl(pipe_fds[1], F_SETFD, 0);
    // The server delivers the injected input that response times are measured from; it
    // must not queue behind other work on the machine (failure to raise it is harmless).
    setpriority(PRIO_PROCESS, 0, -20);
    execvp(argv[0], const_cast<char* const*>(argv.data()));
    _exit(127);
  }
  close(pipe_fds[1]);
  const std::string number = readDisplayNumber(pipe_fds[0]);
  close(pipe_fds[0]);
  if (number.empty()) {
    stop(pid_);
    throw std::runtime_error("Xvfb did not start (is the xvfb package installed?)");
  }
  display_ = ":" + number;
}

XvfbServer::~XvfbServer() { stop(pid_); }

ScreenSize parseScreenSize(const std::string& text) {
  static const std::regex pattern{R"(([1-9][0-9]{2,4})x([1-9][0-9]{2,4}))"};
  std::smatch match;
  if (!std::regex_match(text, match, pattern)) {
    throw std::runtime_error("Screen size must look like 1920x1080, got \"" + text + "\"");
  }
  return {std::stoi(match[1]), std::stoi(match[2])};
}

} // namespace test_support
