// Test support for the window kit on a real X display: an Xvfb server of the test's own, and
// finding, reading and clicking top-level windows on it. Include it after every other header:
// Xlib's macros (None, Bool, Status...) break the test framework's and the kit's headers.
#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace dui_test {

// An Xvfb server on a display number it picks itself; stopped (by its pid) at the end.
class Xvfb final {
 public:
  Xvfb();
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // ":N", or empty when the server did not start.
  const std::string& display() const { return display_; }

 private:
  // One attempt: sets display_ once the server serves.
  void Start();

  pid_t pid_ = -1;
  std::string display_;
};

// The first child of `under` whose class is `name` (only a mapped one when `viewable_only`);
// 0 when there is none.
Window FindByClass(Display* display, Window under, const std::string& name, bool viewable_only = false);

// The window's pixels as 0xAARRGGBB, row after row; empty when the window cannot be read.
std::vector<std::uint32_t> GrabPixels(Display* display, Window window, int width, int height);

// A first-button press or release (`type`) at (x, y) in the window, sent as an X event.
void SendButton(Display* display, Window window, int type, int x, int y);

}  // namespace dui_test
