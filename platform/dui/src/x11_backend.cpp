// The X11 backend: one display connection per process (Xlib made thread-safe), one X window
// per kit window with WM_CLASS set to the window's class. Frames are uploaded with XPutImage
// (the same pixels the headless backend renders); the pixels a frame leaves transparent (the
// layouts' round corners) are cut out of the window with the Shape extension, so they show what
// lies behind instead of black, with or without a compositing manager. A reader thread, owned by the backend and
// joined when it ends, turns X events into window messages posted to the windows' threads.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "backend.h"
#include "win32/wide.h"

namespace DuiLib {
namespace {

class X11Backend;

// One X window. It uses the backend's display connection up to the end of its destructor, so it
// must not outlive the backend.
class X11Window final : public BackendWindow {
 public:
  X11Window(X11Backend& backend, Window window) : backend_(backend), window_(window) {}
  ~X11Window() override;

  void SetTitle(const std::wstring& title) override;
  void SetIcon(const Frame& icon) override;
  void Show(bool show) override;
  void Minimize() override;
  void MoveResize(RECT rect) override;
  void Raise() override;
  void BeginMove(POINT client_point) override;
  void Present(Frame frame) override;
  // Takes no display lock, and has to stay so: Publish calls it under the table's lock, while the
  // reader thread takes that lock with the display locked.
  unsigned long NativeId() const override { return window_; }

 private:
  X11Backend& backend_;
  Window window_;
  std::vector<XRectangle> shape_;  // the window's shape as last set; empty: a full rectangle
};

// UI threads and the reader share the display under XLockDisplay, and mutex_ guards windows_. The
// reader takes mutex_ and the window table's lock while it holds the display lock, so no code may
// lock the display while holding either of them.
class X11Backend final : public Backend {
 public:
  explicit X11Backend(Display* display) : display_(display) {
    wm_delete_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
    wm_protocols_ = XInternAtom(display_, "WM_PROTOCOLS", False);
    int event_base = 0;
    int error_base = 0;
    has_shape_ = XShapeQueryExtension(display_, &event_base, &error_base);
    if (pipe(stop_pipe_) != 0) stop_pipe_[0] = stop_pipe_[1] = -1;
    // Started last, because ReadEvents uses the atoms and the pipe set above.
    reader_ = std::thread([this] { ReadEvents(); });
  }

  ~X11Backend() override {
    // Wakes the reader from poll. The byte is never read, so a reader that wakes before stopping_
    // is set finds the pipe readable again and does not sleep.
    if (stop_pipe_[1] >= 0) [[maybe_unused]] auto written = write(stop_pipe_[1], "x", 1);
    stopping_ = true;
    // The reader uses the connection and the pipe, so both are closed only after it has ended.
    reader_.join();
    XCloseDisplay(display_);
    if (stop_pipe_[0] >= 0) close(stop_pipe_[0]);
    if (stop_pipe_[1] >= 0) close(stop_pipe_[1]);
  }

  BackendKind Kind() const override { return BackendKind::kX11; }

  std::unique_ptr<BackendWindow> CreateNativeWindow(HWND hwnd, const std::wstring& class_name,
                                                    const std::wstring& title, RECT rect) override {
    XLockDisplay(display_);
    const int screen = DefaultScreen(display_);
    // X refuses a window of zero width or height, so an empty rectangle gives 1 by 1 until a real
    // size arrives.
    const unsigned width = rect.right > rect.left ? rect.right - rect.left : 1;
    const unsigned height = rect.bottom > rect.top ? rect.bottom - rect.top : 1;
    XSetWindowAttributes attributes{};
    attributes.background_pixel = BlackPixel(display_, screen);
    attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                            LeaveWindowMask | StructureNotifyMask;
    const Window window = XCreateWindow(display_, RootWindow(display_, screen), rect.left, rect.top, width, height, 0,
                                        CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWEventMask,
                                        &attributes);
    const std::string name = platform::WideToUtf8(class_name);
    XClassHint hint;
    hint.res_name = const_cast<char*>(name.c_str());
    hint.res_class = const_cast<char*>(name.c_str());
    XSetClassHint(display_, window, &hint);
    Atom protocols[] = {wm_delete_};
    // With this protocol set, the window manager asks for a close by message instead of cutting
    // the client's connection.
    XSetWMProtocols(display_, window, protocols, 1);
    // The skin draws its own frame and caption: no decorations from the window manager
    // (Motif hints: flags = decorations, decorations = none).
    const long motif_hints[5] = {2, 0, 0, 0, 0};
    const Atom motif = XInternAtom(display_, "_MOTIF_WM_HINTS", False);
    // Format 32 means an array of long in Xlib, also where long has 64 bits; the count is 5 items,
    // not bytes.
    XChangeProperty(display_, window, motif, motif, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(motif_hints), 5);
    XFlush(display_);
    XUnlockDisplay(display_);
    {
      std::lock_guard lock(mutex_);
      windows_[window] = hwnd;
    }
    auto native = std::make_unique<X11Window>(*this, window);
    native->SetTitle(title);
    return native;
  }

  SIZE ScreenSize() const override {
    XLockDisplay(display_);
    const int screen = DefaultScreen(display_);
    SIZE size{DisplayWidth(display_, screen), DisplayHeight(display_, screen)};
    XUnlockDisplay(display_);
    return size;
  }

  Display* display() const { return display_; }
  bool HasShape() const { return has_shape_; }

  void Forget(Window window) {
    std::lock_guard lock(mutex_);
    windows_.erase(window);
  }

 private:
  HWND Owner(Window window) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(window);
    return it == windows_.end() ? nullptr : it->second;
  }

  // Runs on the reader thread with the display locked, so it only posts; the handlers run on the
  // windows' threads.
  void Translate(const XEvent& event) {
    const HWND hwnd = Owner(event.xany.window);
    if (!hwnd) return;
    switch (event.type) {
      case Expose:
        // The server numbers a series of exposures down to 0, so a series of 2, 1, 0 leads to one
        // WM_PAINT.
        if (event.xexpose.count == 0) PostMessageW(hwnd, WM_PAINT, 0, 0);
        break;
      case ButtonPress:
        if (event.xbutton.button == Button1) PostMessageW(hwnd, WM_LBUTTONDOWN, 0, MAKELPARAM(event.xbutton.x, event.xbutton.y));
        break;
      case ButtonRelease:
        if (event.xbutton.button == Button1) PostMessageW(hwnd, WM_LBUTTONUP, 0, MAKELPARAM(event.xbutton.x, event.xbutton.y));
        break;
      case MotionNotify:
        // Coordinates are relative to the window and packed into 16 bits each. During a drag they
        // can be negative: -5 is stored as 65531, so it has to be read back as signed.
        PostMessageW(hwnd, WM_MOUSEMOVE, 0, MAKELPARAM(event.xmotion.x, event.xmotion.y));
        break;
      case LeaveNotify:
        PostMessageW(hwnd, WM_MOUSELEAVE, 0, 0);
        break;
      case ClientMessage:
        // The window manager's close goes through the window's close handler.
        if (event.xclient.message_type == wm_protocols_ && static_cast<Atom>(event.xclient.data.l[0]) == wm_delete_) {
          // With the default handling, wParam 0 becomes the close result, so ShowModal returns 0.
          PostMessageW(hwnd, WM_CLOSE, 0, 0);
        }
        break;
      default:
        break;
    }
  }

  void ReadEvents() {
    const int fd = ConnectionNumber(display_);
    while (!stopping_) {
      // Held while the queued events are drained, then released before poll, so the UI threads can
      // draw while the reader sleeps.
      XLockDisplay(display_);
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        Translate(event);
      }
      XUnlockDisplay(display_);
      pollfd fds[2] = {{fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
      // Another thread's Xlib call can read events from the socket into Xlib's own queue, and poll
      // would not wake for those; the timeout lets XPending find them after at most 100 ms of
      // waiting.
      poll(fds, stop_pipe_[0] >= 0 ? 2 : 1, 100);
    }
  }

  Display* display_;
  Atom wm_delete_;
  Atom wm_protocols_;
  bool has_shape_ = false;
  int stop_pipe_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::map<Window, HWND> windows_;
  std::thread reader_;
};

X11Window::~X11Window() {
  // Comes first, so that events still queued for this window find no owner and post nothing.
  backend_.Forget(window_);
  Display* display = backend_.display();
  XLockDisplay(display);
  XDestroyWindow(display, window_);
  XFlush(display);
  XUnlockDisplay(display);
}

void X11Window::SetTitle(const std::wstring& title) {
  Display* display = backend_.display();
  const std::string utf8 = platform::WideToUtf8(title);
  XLockDisplay(display);
  // The UTF-8 name for window managers that follow EWMH, with its length in bytes; XStoreName sets
  // the older WM_NAME as well.
  XChangeProperty(display, window_, XInternAtom(display, "_NET_WM_NAME", False), XInternAtom(display, "UTF8_STRING", False),
                  8, PropModeReplace, reinterpret_cast<const unsigned char*>(utf8.data()), static_cast<int>(utf8.size()));
  XStoreName(display, window_, utf8.c_str());
  XFlush(display);
  XUnlockDisplay(display);
}

void X11Window::SetIcon(const Frame& icon) {
  // _NET_WM_ICON: width, height, then ARGB pixels, each as a CARDINAL (a long in Xlib).
  std::vector<long> data;
  data.push_back(icon.width);
  data.push_back(icon.height);
  for (std::uint32_t pixel : icon.pixels) data.push_back(static_cast<long>(pixel));
  Display* display = backend_.display();
  XLockDisplay(display);
  XChangeProperty(display, window_, XInternAtom(display, "_NET_WM_ICON", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  XFlush(display);
  XUnlockDisplay(display);
}

void X11Window::Show(bool show) {
  Display* display = backend_.display();
  XLockDisplay(display);
  if (show) XMapRaised(display, window_);
  else XUnmapWindow(display, window_);
  // Sends the request at once; it would otherwise wait in Xlib's output buffer.
  XFlush(display);
  XUnlockDisplay(display);
}

void X11Window::Minimize() {
  Display* display = backend_.display();
  XLockDisplay(display);
  XIconifyWindow(display, window_, DefaultScreen(display));
  XFlush(display);
  XUnlockDisplay(display);
}

void X11Window::MoveResize(RECT rect) {
  Display* display = backend_.display();
  XLockDisplay(display);
  XMoveResizeWindow(display, window_, rect.left, rect.top, rect.right > rect.left ? rect.right - rect.left : 1,
                    rect.bottom > rect.top ? rect.bottom - rect.top : 1);
  XFlush(display);
  XUnlockDisplay(display);
}

void X11Window::Raise() {
  Display* display = backend_.display();
  XLockDisplay(display);
  XRaiseWindow(display, window_);
  XFlush(display);
  XUnlockDisplay(display);
}

void X11Window::BeginMove(POINT client_point) {
  Display* display = backend_.display();
  XLockDisplay(display);
  const Window root = DefaultRootWindow(display);
  int root_x = 0;
  int root_y = 0;
  Window child;
  // The window manager expects root coordinates: with the window at 300, 200 the client point 20,
  // 10 becomes 320, 210.
  XTranslateCoordinates(display, window_, root, client_point.x, client_point.y, &root_x, &root_y, &child);
  // The window manager takes the drag over (_NET_WM_MOVERESIZE, direction 8: move).
  XUngrabPointer(display, CurrentTime);
  // The button press gave this client the pointer grab; without the release above, the window
  // manager could not take the pointer for the drag.
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window_;
  event.xclient.message_type = XInternAtom(display, "_NET_WM_MOVERESIZE", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = root_x;
  event.xclient.data.l[1] = root_y;
  event.xclient.data.l[2] = 8;
  event.xclient.data.l[3] = Button1;
  event.xclient.data.l[4] = 1;
  XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display);
  XUnlockDisplay(display);
}

// The visible part of a frame as one rectangle per run of pixels at least half opaque in each
// row; empty when every pixel is opaque. Kept edge pixels lose their partial alpha: their
// colour is taken back out of the premultiplied form, so the edge is not darkened.
std::vector<XRectangle> VisibleRuns(Frame& frame) {
  std::vector<XRectangle> runs;
  bool cut = false;
  for (int y = 0; y < frame.height; ++y) {
    int start = -1;
    // One step past the right edge counts as transparent and closes a run that reaches it: alphas
    // 0, 200, 255, 255 give one run at x 1 of width 3.
    for (int x = 0; x <= frame.width; ++x) {
      std::uint32_t* pixel = x < frame.width ? &frame.pixels[static_cast<std::size_t>(y) * frame.width + x] : nullptr;
      const std::uint32_t alpha = pixel ? *pixel >> 24 : 0;
      if (pixel && alpha < 255) cut = true;
      if (alpha >= 128) {
        if (alpha < 255) {
          std::uint32_t straight = 0xFF000000u;
          // A channel of 100 at alpha 200 becomes 100 * 255 / 200 = 127. The limit of 255 catches
          // a channel larger than its alpha, which would spill into the next one.
          for (int shift : {0, 8, 16}) straight |= std::min<std::uint32_t>(255, ((*pixel >> shift) & 0xFF) * 255 / alpha) << shift;
          *pixel = straight;
        }
        if (start < 0) start = x;
      } else if (start >= 0) {
        runs.push_back(XRectangle{static_cast<short>(start), static_cast<short>(y), static_cast<unsigned short>(x - start), 1});
        start = -1;
      }
    }
  }
  if (!cut) runs.clear();
  return runs;
}

bool SameRuns(const std::vector<XRectangle>& a, const std::vector<XRectangle>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const XRectangle& x, const XRectangle& y) {
           return x.x == y.x && x.y == y.y && x.width == y.width && x.height == y.height;
         });
}

void X11Window::Present(Frame frame) {
  if (frame.width == 0 || frame.height == 0) return;
  // Done before the display is locked, since it walks the whole frame; it also rewrites edge
  // pixels, so it has to come before the upload.
  std::vector<XRectangle> shape = VisibleRuns(frame);
  Display* display = backend_.display();
  XLockDisplay(display);
  // The shape is sent only when it changed. shape_ starts empty, like a new window's full
  // rectangle, so a window with only opaque frames sends no shape request.
  if (backend_.HasShape() && !SameRuns(shape, shape_)) {
    if (shape.empty()) {
      XShapeCombineMask(display, window_, ShapeBounding, 0, 0, 0, ShapeSet);  // back to the full rectangle
    } else {
      // YXBanded promises rows from top to bottom, each sorted by x, with equal heights;
      // VisibleRuns produces the runs in that order, and a change there has to keep it.
      XShapeCombineRectangles(display, window_, ShapeBounding, 0, 0, shape.data(), static_cast<int>(shape.size()),
                              ShapeSet, YXBanded);
    }
    shape_ = std::move(shape);
  }
  const int screen = DefaultScreen(display);
  XImage* image = XCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen), ZPixmap, 0,
                               reinterpret_cast<char*>(frame.pixels.data()), frame.width, frame.height, 32,
                               frame.width * 4);
  if (image) {
    // Xlib has copied or sent the pixels when this returns, so the frame may end with this method.
    XPutImage(display, window_, DefaultGC(display, screen), image, 0, 0, 0, 0, frame.width, frame.height);
    // XDestroyImage frees data too, and this buffer belongs to a vector.
    image->data = nullptr;  // owned by `frame`
    XDestroyImage(image);
  }
  XFlush(display);
  XUnlockDisplay(display);
}

}  // namespace

std::unique_ptr<Backend> MakeX11Backend(const std::string& display_name) {
  static std::once_flag threads_once;
  // XInitThreads has to come before the other Xlib calls for XLockDisplay to work, hence once and
  // ahead of XOpenDisplay.
  std::call_once(threads_once, [] { XInitThreads(); });
  Display* display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
  if (!display) return nullptr;
  return std::make_unique<X11Backend>(display);
}

}  // namespace DuiLib
