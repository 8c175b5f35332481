// The install window as a real X11 window under an Xvfb server that the test starts: its
// class, its pixels against the headless render, a click sent as X events, the window
// manager's close going through the close handler, and round corners cut out of the window.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "dui/dui.h"
#include "fixtures/scratch_root.h"
#include "skin_window.h"
// Xlib's macros (None, Bool...) would break the test framework's headers: it comes after them.
#include "x11_display.h"
#include <X11/extensions/shape.h>

namespace {

using namespace std::chrono_literals;
using dui_test::FindByClass;
using dui_test::SendButton;
using dui_test::Xvfb;

// Polls every 20 ms on the calling thread. The condition may run many times, so callers use it to
// refresh captured variables as well.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // One last check catches a condition that became true during the final sleep.
  return condition();
}

DuiLib::Frame Screenshot(Display* display, Window window, int width, int height) {
  DuiLib::Frame frame;
  frame.pixels = dui_test::GrabPixels(display, window, width, height);
  // A failed grab gives a frame of size zero, which DifferingPixels rates 1.0, so a waiting caller
  // simply tries again.
  if (frame.pixels.empty()) return frame;
  frame.width = width;
  frame.height = height;
  return frame;
}

TEST(X11WindowTest, InstallWindowIsARealWindowThatMatchesTheHeadlessRender) {
  fixtures::ScratchRoot root;
  Xvfb server;
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  ASSERT_TRUE(DuiLib::SelectBackend(DuiLib::BackendKind::kX11, server.display()));
  ASSERT_TRUE(dui_test::LoadSkin());

  // The promise hands the window handle from the UI thread to the test. Waiting on it also makes
  // the earlier write to the window pointer visible here.
  std::promise<HWND> created;
  auto hwnd_future = created.get_future();
  dui_test::SkinWindow* window = nullptr;
  UINT modal_result = 0;
  // The window is created and its modal loop runs on this one thread, leaving the test thread free
  // to act as the outside user.
  std::thread ui([&] {
    dui_test::SkinWindow install(L"corvane_install", L"corvan_install_ui.xml");
    // The object lives on this thread's stack, so the pointer is valid only until ShowModal
    // returns and the lambda ends.
    window = &install;
    const HWND hwnd = install.CreateWindowed(nullptr, 664, 480);
    if (hwnd) {
      dui_test::HideTags(install);
      install.SetIcon(101);
      install.CenterWindow();
    }
    // The value is set even when creation failed, since the test thread would otherwise wait
    // forever.
    created.set_value(hwnd);
    if (hwnd) modal_result = install.ShowModal();
  });
  const HWND hwnd = hwnd_future.get();
  ASSERT_NE(hwnd, nullptr) << "window not created";

  // The test opens its own connection to the server, so it sees the window as another X client
  // would.
  Display* display = XOpenDisplay(server.display().c_str());
  ASSERT_NE(display, nullptr);
  Window native = 0;
  ASSERT_TRUE(WaitFor([&] {
    // Creation and mapping reach the server asynchronously, so the search is repeated until the
    // window exists and is viewable.
    native = FindByClass(display, DefaultRootWindow(display), "corvane_install");
    if (!native) return false;
    XWindowAttributes attributes;
    return XGetWindowAttributes(display, native, &attributes) && attributes.map_state == IsViewable;
  })) << "no mapped X window of class corvane_install";

  // The pixels on the display are the headless render of the same window.
  SendMessageW(hwnd, dui_test::SkinWindow::kRenderMessage, 0, 0);
  // The render message was sent synchronously, so the UI thread has finished writing this frame
  // before it is copied.
  const DuiLib::Frame expected = window->last_frame;
  ASSERT_EQ(expected.width, 664);
  DuiLib::Frame black = expected;
  std::fill(black.pixels.begin(), black.pixels.end(), 0xFF000000u);
  // Guards against two blank pictures agreeing: more than half of the render must differ from
  // solid black before it is used as the standard.
  ASSERT_GT(dui_test::DifferingPixels(expected, black), 0.5) << "the render is empty";
  double differing = 1.0;
  EXPECT_TRUE(WaitFor([&] {
    differing = dui_test::DifferingPixels(Screenshot(display, native, 664, 480), expected);
    // Stricter than the reference check: of the 318720 pixels at most 318 may differ. The grab is
    // repeated because drawing may still be under way.
    return differing < 0.001;
  })) << differing * 100 << "% of the screen pixels differ from the render";

  // A click made of X events reaches the option as "click", then its state flips.
  const RECT option = window->last_pos_of_authorize;
  // Aims at the middle of the option, using the position saved together with the render.
  const int x = (option.left + option.right) / 2;
  const int y = (option.top + option.bottom) / 2;
  SendButton(display, native, ButtonPress, x, y);
  SendButton(display, native, ButtonRelease, x, y);
  // Waiting for selectchanged, the later of the two notifications, means the click count below can
  // be checked without another wait.
  EXPECT_TRUE(WaitFor([&] { return window->CountNotes(L"selectchanged", L"authorize_option") == 1; }));
  EXPECT_EQ(window->CountNotes(L"click", L"authorize_option"), 1);

  // The window manager's close asks the close handler: refused first, then let through.
  window->refuse_close = true;
  // Builds the message by which a window manager asks for a close: a WM_PROTOCOLS client message
  // carrying the WM_DELETE_WINDOW atom. Format 32 makes the data an array of longs, and the flush
  // sends it out at once.
  auto send_delete = [&] {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = native;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    XSendEvent(display, native, False, NoEventMask, &event);
    XFlush(display);
  };
  send_delete();
  EXPECT_TRUE(WaitFor([&] { return window->close_requests == 1; }));
  // The counter rises inside the handler, before the close is decided. The pause gives a close
  // that was wrongly let through time to destroy the window.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(IsWindow(hwnd));
  window->refuse_close = false;
  send_delete();
  // Returns once the modal loop has ended. The window object is gone after this, so the checks
  // that follow use only the handle and the saved result.
  ui.join();
  EXPECT_EQ(modal_result, 0u);
  EXPECT_FALSE(IsWindow(hwnd));
  XCloseDisplay(display);
  // The backend is a process-wide choice, so it is set back for tests that run later in the same
  // program.
  DuiLib::SelectBackend(DuiLib::BackendKind::kHeadless);
}

// Tells whether a point, in window coordinates, belongs to the window's bounding shape. The server
// describes the shape as a list of rectangles, and lying in one of them is enough.
bool ShapeHolds(Display* display, Window window, int x, int y) {
  int count = 0;
  int ordering = 0;
  XRectangle* rects = XShapeGetRectangles(display, window, ShapeBounding, &count, &ordering);
  bool inside = false;
  for (int i = 0; i < count; ++i) {
    // Right and bottom edges are exclusive: a rectangle at x 0 with width 464 holds 463 but not
    // 464.
    inside = inside || (x >= rects[i].x && x < rects[i].x + rects[i].width && y >= rects[i].y && y < rects[i].y + rects[i].height);
  }
  if (rects) XFree(rects);
  return inside;
}

TEST(X11WindowTest, RoundCornersShowWhatLiesBehindInsteadOfBlack) {
  fixtures::ScratchRoot root;
  Xvfb server;
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  ASSERT_TRUE(DuiLib::SelectBackend(DuiLib::BackendKind::kX11, server.display()));
  ASSERT_TRUE(dui_test::LoadSkin());
  Display* display = XOpenDisplay(server.display().c_str());
  ASSERT_NE(display, nullptr);
  const Window desktop = DefaultRootWindow(display);
  // A white desktop can be told apart from a corner painted black. Setting the background does not
  // repaint what is already on the screen, hence the clear.
  XSetWindowBackground(display, desktop, WhitePixel(display, DefaultScreen(display)));
  XClearWindow(display, desktop);
  XFlush(display);

  std::promise<HWND> created;
  auto hwnd_future = created.get_future();
  std::thread ui([&] {
    dui_test::SkinWindow box(L"corvane_install_messagebox", L"corvan_install_messagebox.xml");
    const HWND hwnd = box.CreateWindowed();
    // Only the position changes; size and stacking order are kept. The window's point (0, 0) now
    // lies at (100, 100) on the desktop, which the pixel checks below rely on.
    if (hwnd) SetWindowPos(hwnd, nullptr, 100, 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    created.set_value(hwnd);
    if (hwnd) box.ShowModal();
  });
  const HWND hwnd = hwnd_future.get();
  ASSERT_NE(hwnd, nullptr);
  Window native = 0;
  EXPECT_TRUE(WaitFor([&] {
    native = FindByClass(display, desktop, "corvane_install_messagebox");
    // Needs a point inside the shape as well as the missing corner, since an empty shape would
    // satisfy the corner test alone.
    return native && ShapeHolds(display, native, 10, 10) && !ShapeHolds(display, native, 0, 0);
  })) << "the window's corner is not cut out";
  EXPECT_TRUE(ShapeHolds(display, native, 463, 110));
  // Column 463 belongs to the window at height 110 but not at 219, so the rounding is checked at
  // the lower right too.
  EXPECT_FALSE(ShapeHolds(display, native, 463, 219));
  // On the screen the corner shows the white desktop, not black, once the window has drawn.
  DuiLib::Frame screen;
  EXPECT_TRUE(WaitFor([&] {
    screen = Screenshot(display, desktop, 110, 110);
    // Desktop pixel (105, 105) is the window's point (5, 5), inside the rounding. The mask drops
    // the top byte, so only colour decides.
    return (screen.pixels[105 * 110 + 105] & 0xFFFFFFu) != 0u;
  })) << "the window never drew";
  // Desktop pixel (100, 100) is the window's own corner, which the shape leaves out.
  EXPECT_EQ(screen.pixels[100 * 110 + 100] & 0xFFFFFFu, 0xFFFFFFu);

  // The close is posted to the window's thread. refuse_close is false by default, so it goes
  // through, the modal loop ends and the join can return.
  PostMessageW(hwnd, WM_CLOSE, 0, 0);
  ui.join();
  XCloseDisplay(display);
  DuiLib::SelectBackend(DuiLib::BackendKind::kHeadless);
}

}  // namespace
