// Backend: the native side of the kit's windows. One backend per process (see dui/backend.h);
// each kit window has one BackendWindow, made, used and destroyed on the window's UI thread.
// The X11 backend turns X events into posted window messages; the headless one has no native
// side at all.
#pragma once

#include <memory>
#include <string>

#include "dui/backend.h"
#include "dui/paint_manager.h"
#include "win32/window.h"

namespace DuiLib {

class BackendWindow {
 public:
  BackendWindow() = default;
  BackendWindow(const BackendWindow&) = delete;
  BackendWindow& operator=(const BackendWindow&) = delete;
  virtual ~BackendWindow() = default;

  virtual void SetTitle(const std::wstring& title) = 0;
  virtual void SetIcon(const Frame& icon) = 0;
  virtual void Show(bool show) = 0;
  virtual void Minimize() = 0;
  virtual void MoveResize(RECT rect) = 0;
  virtual void Raise() = 0;
  // Lets the user drag the window from a press at `client_point` (the skin's caption strip).
  virtual void BeginMove(POINT client_point) = 0;
  // Takes the frame, so a backend may hand its pixels on without a copy.
  virtual void Present(Frame frame) = 0;
  // The native window id (0 when there is none).
  virtual unsigned long NativeId() const = 0;
};

class Backend {
 public:
  Backend() = default;
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;
  virtual ~Backend() = default;

  // The process's backend, chosen on first use; null (the reason in LastErrorText) when there
  // is no display to show windows on.
  static Backend* Current();

  virtual BackendKind Kind() const = 0;
  virtual std::unique_ptr<BackendWindow> CreateNativeWindow(HWND hwnd, const std::wstring& class_name,
                                                            const std::wstring& title, RECT rect) = 0;
  virtual SIZE ScreenSize() const = 0;
};

std::unique_ptr<Backend> MakeHeadlessBackend();
// Null when the display cannot be opened.
std::unique_ptr<Backend> MakeX11Backend(const std::string& display);

}  // namespace DuiLib
