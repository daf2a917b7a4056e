#pragma once
// An Xvfb server owned by the test process. It picks a free display number itself
// (-displayfd), and it is stopped when the owner goes out of scope and killed by the
// kernel if the test process dies first, so no server outlives its test.

#include <sys/types.h>

#include <string>

namespace test_support {

class XvfbServer {
public:
  // Starts Xvfb with one screen of width x height pixels at 24-bit depth and waits until
  // it accepts connections. Throws std::runtime_error when it cannot be started.
  XvfbServer(int width, int height);
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // ":N", for DISPLAY or XOpenDisplay.
  const std::string& display() const { return display_; }

private:
  pid_t pid_ = -1;
  std::string display_;
};

// "1920x1080" -> {1920, 1080}; throws std::runtime_error on anything else.
struct ScreenSize {
  int width;
  int height;
};
ScreenSize parseScreenSize(const std::string& text);

} // namespace test_support
