// The Win32 window functions over the kit's window table.
#include <chrono>
#include <future>

#include "dui/window_wnd.h"
#include "window_table.h"
#include "win32/journal.h"
#include "win32/wide.h"
#include "win32/window.h"

namespace {

using DuiLib::QueuedMessage;
using DuiLib::WindowTable;

// Guards the two handles below. It is held while Find takes the table's lock, so code that holds
// the table's lock must not take it; SetForegroundWindow drops the table's lock before it takes
// this one.
std::mutex focus_mutex;
HWND foreground_window = nullptr;
HWND focus_window = nullptr;

// A window's flag under the table's lock; FALSE for a window the table does not hold.
BOOL StateOf(HWND hwnd, bool DuiLib::WindowRecord::*flag) {
  auto& table = WindowTable::Get();
  auto record = table.Find(hwnd);
  if (!record) return FALSE;
  // Find has already released the lock, so it is taken again for the flag; the shared pointer
  // keeps the record readable if the window ends in between.
  std::lock_guard lock(table.Lock());
  return (*record).*flag ? TRUE : FALSE;
}

void RequestPaint(HWND hwnd) { PostMessageW(hwnd, WM_PAINT, 0, 0); }

// UI thread of the window.
void ShowNow(HWND hwnd, int command) {
  auto& table = WindowTable::Get();
  auto record = table.Find(hwnd);
  if (!record) return;
  const bool hide = command == SW_HIDE;
  const bool minimize = command == SW_MINIMIZE || command == SW_SHOWMINIMIZED;
  {
    // The lock ends before the native calls: the X11 reader posts messages, which needs the
    // table's lock, while it holds the display lock, so locking the display inside this scope
    // could deadlock.
    std::lock_guard lock(table.Lock());
    record->visible = !hide;
    record->minimized = minimize;
  }
  if (record->native) {
    // A window to be minimized is mapped first, because the request to iconify applies to a window
    // the window manager already manages.
    record->native->Show(!hide);
    if (minimize) record->native->Minimize();
  }
  if (!hide) RequestPaint(hwnd);
}

}  // namespace

// Works from any thread. TRUE only means that the message was queued: WindowTable::Dispatch drops
// it if the window has ended by then.
BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto record = WindowTable::Get().Find(hwnd);
  if (!record) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  record->queue->Post(QueuedMessage{hwnd, message, wParam, lParam, {}});
  return TRUE;
}

LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto record = WindowTable::Get().Find(hwnd);
  if (!record) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // A direct call on the window's own thread: waiting here for a queued answer would block the
  // thread that has to give it.
  if (record->thread_id == GetCurrentThreadId()) {
    auto* window = record->window;
    return window ? window->DispatchWindowMessage(message, wParam, lParam) : 0;
  }
  // Shared with the queued task, which can run after this call has given up and returned; a
  // std::function also has to be copyable, and a promise is not.
  auto result = std::make_shared<std::promise<LRESULT>>();
  auto answer = result->get_future();
  record->queue->Post(QueuedMessage{hwnd, message, wParam, lParam, [hwnd, message, wParam, lParam, result] {
                                      auto live = WindowTable::Get().Find(hwnd);
                                      auto* window = live ? live->window : nullptr;
                                      result->set_value(window ? window->DispatchWindowMessage(message, wParam, lParam) : 0);
                                    }});
  // The window may end before its thread gets to the message.
  while (answer.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    if (!IsWindow(hwnd)) return 0;
  }
  return answer.get();
}

BOOL IsWindow(HWND hwnd) {
  if (!hwnd) return FALSE;
  return WindowTable::Get().Find(hwnd) || WindowTable::ForeignEntry(hwnd) ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND hwnd) { return StateOf(hwnd, &DuiLib::WindowRecord::visible); }

BOOL IsIconic(HWND hwnd) { return StateOf(hwnd, &DuiLib::WindowRecord::minimized); }

BOOL ShowWindow(HWND hwnd, int command) {
  auto& table = WindowTable::Get();
  auto record = table.Find(hwnd);
  if (!record) {
    if (auto entry = WindowTable::ForeignEntry(hwnd)) {
      platform::journal::Record("window_show", {{"class", entry->value("class", "")}, {"pid", entry->value("pid", 0)},
                                                {"command", command}});
    }
    return FALSE;
  }
  bool was_visible;
  {
    std::lock_guard lock(table.Lock());
    // Read before the work below, which runs at once on the window's own thread and would change
    // the flag; the result is the earlier visibility.
    was_visible = record->visible;
  }
  table.RunOnWindowThread(hwnd, [hwnd, command] { ShowNow(hwnd, command); });
  return was_visible ? TRUE : FALSE;
}

BOOL DestroyWindow(HWND hwnd) {
  auto& table = WindowTable::Get();
  auto record = table.Find(hwnd);
  if (!record) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // From another thread TRUE means posted, not done. Destroy looks the handle up again, so a
  // window that ended meanwhile is left alone.
  table.RunOnWindowThread(hwnd, [hwnd] { WindowTable::Get().Destroy(hwnd, true); });
  return TRUE;
}

HWND FindWindowW(LPCWSTR class_name, LPCWSTR window_name) {
  if (!class_name) return nullptr;
  const std::wstring title = window_name ? window_name : L"";
  return WindowTable::Get().FindByClass(class_name, window_name ? &title : nullptr);
}

HWND GetForegroundWindow() {
  std::lock_guard lock(focus_mutex);
  // The stored handle is not cleared when its window ends, so it is checked against the table on
  // each call.
  return WindowTable::Get().Find(foreground_window) ? foreground_window : nullptr;
}

BOOL SetForegroundWindow(HWND hwnd) {
  auto& table = WindowTable::Get();
  if (auto record = table.Find(hwnd)) {
    std::wstring title;
    {
      std::lock_guard lock(table.Lock());
      title = record->title;
    }
    platform::journal::Record("window_foreground", {{"class", platform::WideToUtf8(record->class_name)},
                                                    {"title", platform::WideToUtf8(title)},
                                                    {"window_pid", static_cast<int>(GetCurrentProcessId())}});
    {
      std::lock_guard lock(focus_mutex);
      foreground_window = hwnd;
    }
    // The native window is used on its UI thread only, and by then the window may be gone, hence
    // the second lookup.
    table.RunOnWindowThread(hwnd, [hwnd] {
      if (auto live = WindowTable::Get().Find(hwnd); live && live->native) live->native->Raise();
    });
    return TRUE;
  }
  if (auto entry = WindowTable::ForeignEntry(hwnd)) {
    platform::journal::Record("window_foreground", {{"class", entry->value("class", "")},
                                                    {"title", entry->value("title", "")},
                                                    {"window_pid", entry->value("pid", 0)}});
    return TRUE;
  }
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return FALSE;
}

HWND SetFocus(HWND hwnd) {
  std::lock_guard lock(focus_mutex);
  const HWND previous = focus_window;
  // An unknown handle leaves the stored focus as it was; a null one clears it.
  if (hwnd && !WindowTable::Get().Find(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  focus_window = hwnd;
  return previous;
}

BOOL SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, UINT flags) {
  auto& table = WindowTable::Get();
  auto record = table.Find(hwnd);
  if (!record) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  table.RunOnWindowThread(hwnd, [hwnd, insert_after, x, y, cx, cy, flags] {
    auto& table = WindowTable::Get();
    auto record = table.Find(hwnd);
    if (!record) return;
    RECT rect;
    {
      std::lock_guard lock(table.Lock());
      rect = record->rect;
      // The size is taken before left and top change. Moving {10, 10, 110, 60} to 30, 40 with
      // SWP_NOSIZE keeps 100 by 50 and gives {30, 40, 130, 90}.
      const int width = (flags & SWP_NOSIZE) ? rect.right - rect.left : cx;
      const int height = (flags & SWP_NOSIZE) ? rect.bottom - rect.top : cy;
      if (!(flags & SWP_NOMOVE)) {
        rect.left = x;
        rect.top = y;
      }
      rect.right = rect.left + width;
      rect.bottom = rect.top + height;
      record->rect = rect;
    }
    if (record->native) record->native->MoveResize(rect);
    if (!(flags & SWP_NOSIZE) && record->window) {
      // Sent without the table's lock, since the handler may call back into the table, and only
      // after the record and the native window have the new size.
      record->window->DispatchWindowMessage(WM_SIZE, 0, MAKELPARAM(rect.right - rect.left, rect.bottom - rect.top));
    }
    if (flags & SWP_SHOWWINDOW) ShowNow(hwnd, SW_SHOW);
    if (flags & SWP_HIDEWINDOW) ShowNow(hwnd, SW_HIDE);
    if (insert_after == HWND_TOPMOST && record->native) record->native->Raise();
  });
  return TRUE;
}

DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD process_id) {
  if (auto record = WindowTable::Get().Find(hwnd)) {
    if (process_id) *process_id = GetCurrentProcessId();
    return record->thread_id;
  }
  if (auto entry = WindowTable::ForeignEntry(hwnd)) {
    if (process_id) *process_id = static_cast<DWORD>(entry->value("pid", 0));
    return entry->value("tid", DWORD{0});
  }
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return 0;
}

// Attaches nothing: the answer depends only on both thread ids being nonzero, and do_attach has no
// effect.
BOOL AttachThreadInput(DWORD attach, DWORD attach_to, BOOL do_attach) { return attach && attach_to ? TRUE : FALSE; }

BOOL GetWindowRect(HWND hwnd, LPRECT rect) {
  auto& table = WindowTable::Get();
  auto record = table.Find(hwnd);
  if (!record || !rect) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  std::lock_guard lock(table.Lock());
  *rect = record->rect;
  return TRUE;
}

BOOL GetClientRect(HWND hwnd, LPRECT rect) {
  RECT window;
  // The client area is the whole window moved to the origin: {30, 40, 130, 90} gives {0, 0, 100,
  // 50}.
  if (!GetWindowRect(hwnd, &window)) return FALSE;
  *rect = RECT{0, 0, window.right - window.left, window.bottom - window.top};
  return TRUE;
}
