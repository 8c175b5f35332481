// CWindowWnd: a top-level window of the kit. The object is owned by its creator (on the stack or
// the heap); the window it creates belongs to the creating thread (its UI thread), whose
// message queue carries the window's posted messages and timers. The window is destroyed at the
// latest by the object's destructor, which must then run on the UI thread.
// Create, ShowModal, Close, CenterWindow, ResizeClient, SetIcon: UI thread. ShowWindow and Close
// may be called from any thread (marshalled to the UI thread).
#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include <windows.h>

namespace DuiLib {

class CWindowWnd {
 public:
  CWindowWnd() = default;
  CWindowWnd(const CWindowWnd&) = delete;
  CWindowWnd& operator=(const CWindowWnd&) = delete;
  virtual ~CWindowWnd();

  HWND GetHWND() const { return hwnd_.load(); }
  operator HWND() const { return hwnd_.load(); }

  // Null (with the last error set and the reason in LastErrorText) when the window cannot be
  // made, e.g. its layout is missing, or there is no display to show it on
  // (ERROR_REQUIRES_INTERACTIVE_WINDOWSTATION). A size of 0 takes the layout's size.
  HWND Create(HWND parent, std::wstring_view caption, DWORD style, DWORD ex_style, int x = CW_USEDEFAULT,
              int y = CW_USEDEFAULT, int cx = 0, int cy = 0);
  // Shows the window and runs the thread's messages (of every window: posts and timers go on)
  // until this window is destroyed; returns the result it was closed with. While it runs, the
  // parent takes no mouse input.
  UINT ShowModal();
  // Posts WM_CLOSE with the result; the window's close handler decides.
  void Close(UINT result = IDOK);
  void ShowWindow(bool show = true, bool take_focus = true);
  // Over the parent window when there is one, else over the screen.
  void CenterWindow();
  void ResizeClient(int cx = -1, int cy = -1);
  // Icon from the resource ("ICON", id) holding PNG bytes; false when there is none.
  bool SetIcon(UINT resource_id);
  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  bool PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

  // Entry point of the kit's message dispatch (UI thread).
  LRESULT DispatchWindowMessage(UINT message, WPARAM wParam, LPARAM lParam);

 protected:
  virtual std::wstring_view ClassName() const = 0;
  virtual LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
  // After the window is gone (its handle is no longer valid).
  virtual void OnFinalMessage(HWND hwnd) {}

 private:
  friend class WindowTable;
  // Read by other threads (Close, ShowWindow) while the UI thread may end the window.
  std::atomic<HWND> hwnd_{nullptr};
};

// Why the last kit call of this thread failed (missing skin, layout or control...).
const std::wstring& LastErrorText();
void SetLastErrorText(std::wstring text);

}  // namespace DuiLib
