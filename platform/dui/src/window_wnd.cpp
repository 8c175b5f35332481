/*
 * Runs a window object's life from Create to its final message. Create registers the object in the
 * WindowTable, makes the native window and sends WM_CREATE; messages then arrive through
 * DispatchWindowMessage and the virtual HandleMessage. Close only posts WM_CLOSE, whose default
 * handling stores the result and destroys the window. ShowModal runs the thread's queue itself
 * until the window has ended and returns the stored result. Error texts are kept per thread, and
 * one modal hook serves the process.
 */
#include "dui/window_wnd.h"

#include <mutex>

#include "image_decoder.h"
#include "modal_hook.h"
#include "skin_store.h"
#include "window_table.h"
#include "win32/resources_embed.h"

namespace DuiLib {
namespace {

struct HookHolder {
  std::mutex mutex;
  ModalHook hook;
};

HookHolder& Hook() {
  static HookHolder holder;
  return holder;
}

std::wstring& ThreadErrorText() {
  thread_local std::wstring text;
  return text;
}

}  // namespace

void SetModalHook(ModalHook hook) {
  auto& holder = Hook();
  std::lock_guard lock(holder.mutex);
  holder.hook = std::move(hook);
}

const std::wstring& LastErrorText() { return ThreadErrorText(); }
void SetLastErrorText(std::wstring text) { ThreadErrorText() = std::move(text); }

CWindowWnd::~CWindowWnd() {
  // Derived parts are gone already, so no handler runs: the window only disappears.
  if (const HWND hwnd = hwnd_.load()) WindowTable::Get().Destroy(hwnd, false);
}

HWND CWindowWnd::Create(HWND parent, std::wstring_view caption, DWORD style, DWORD ex_style, int x, int y, int cx,
                        int cy) {
  if (hwnd_) {
    SetLastError(ERROR_INVALID_PARAMETER);
    SetLastErrorText(L"the window already exists");
    return nullptr;
  }
  Backend* backend = Backend::Current();
  if (!backend) {
    SetLastError(ERROR_REQUIRES_INTERACTIVE_WINDOWSTATION);
    return nullptr;
  }
  const int left = x == CW_USEDEFAULT ? 0 : x;
  const int top = y == CW_USEDEFAULT ? 0 : y;
  const RECT rect{left, top, left + (cx > 0 ? cx : 0), top + (cy > 0 ? cy : 0)};
  auto& table = WindowTable::Get();
  auto record = table.Add(this, std::wstring(ClassName()), std::wstring(caption), parent, rect);
  // Set before WM_CREATE, because its handler already uses the handle.
  hwnd_ = record->hwnd;
  record->native = backend->CreateNativeWindow(hwnd_, record->class_name, record->title, rect);
  // The entry includes the native id, so it is written once the native window exists.
  table.Publish(*record);
  if (DispatchWindowMessage(WM_CREATE, 0, 0) == -1) {
    const DWORD error = GetLastError();
    // Saved by value, since the handlers that Destroy runs may set other errors; both are put back
    // for the caller.
    std::wstring text = LastErrorText();
    table.Destroy(hwnd_.load(), true);
    SetLastError(error);
    SetLastErrorText(std::move(text));
    return nullptr;
  }
  if (style & WS_VISIBLE) ShowWindow(true);
  return hwnd_;
}

UINT CWindowWnd::ShowModal() {
  auto record = WindowTable::Get().Find(hwnd_);
  if (!record || record->thread_id != GetCurrentThreadId()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  auto& table = WindowTable::Get();
  auto parent = record->parent ? table.Find(record->parent) : nullptr;
  if (parent) {
    std::lock_guard lock(table.Lock());
    // A count, not a flag: with two modal children it is 2, and the parent takes mouse input again
    // only when both have ended.
    ++parent->input_disabled;
  }
  ShowWindow(true);
  ModalHook hook;
  {
    std::lock_guard lock(Hook().mutex);
    // Copied so that the hook runs without the mutex held.
    hook = Hook().hook;
  }
  if (hook) {
    const HWND hwnd = hwnd_;
    const std::wstring class_name = record->class_name;
    // Posted rather than called, so it runs inside the loop below, when the dialog is already
    // taking messages.
    record->queue->Post(QueuedMessage{hwnd, WM_NULL, 0, 0, [hook, hwnd, class_name] {
                                        if (IsWindow(hwnd)) hook(hwnd, class_name);
                                      }});
  }
  while (true) {
    {
      std::lock_guard lock(table.Lock());
      // The window can end while a message is dispatched, so the flag is checked before each Wait;
      // waiting again for a closed window could block for good.
      if (!record->alive) break;
    }
    WindowTable::Dispatch(record->queue->Wait());
  }
  if (parent) {
    std::lock_guard lock(table.Lock());
    --parent->input_disabled;
  }
  // The object may have been deleted in OnFinalMessage, so only the local record is read here.
  return record->close_result;
}

void CWindowWnd::Close(UINT result) {
  if (const HWND hwnd = hwnd_.load()) ::PostMessageW(hwnd, WM_CLOSE, result, 0);
}

void CWindowWnd::ShowWindow(bool show, bool take_focus) {
  if (const HWND hwnd = hwnd_.load()) ::ShowWindow(hwnd, show ? (take_focus ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE) : SW_HIDE);
}

void CWindowWnd::CenterWindow() {
  auto& table = WindowTable::Get();
  auto record = table.Find(hwnd_);
  if (!record) return;
  RECT area{0, 0, 0, 0};
  if (auto parent = record->parent ? table.Find(record->parent) : nullptr) {
    std::lock_guard lock(table.Lock());
    area = parent->rect;
  } else {
    // A window exists, so the backend does.
    const SIZE screen = Backend::Current()->ScreenSize();
    area = RECT{0, 0, screen.cx, screen.cy};
  }
  RECT rect;
  {
    std::lock_guard lock(table.Lock());
    rect = record->rect;
  }
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  // A 400 by 300 window over a parent at {100, 50, 900, 650} goes to x = 100 + (800 - 400) / 2 =
  // 300 and y = 50 + (600 - 300) / 2 = 200. A negative result becomes 0 below.
  const int x = area.left + ((area.right - area.left) - width) / 2;
  const int y = area.top + ((area.bottom - area.top) - height) / 2;
  ::SetWindowPos(hwnd_, nullptr, x < 0 ? 0 : x, y < 0 ? 0 : y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

void CWindowWnd::ResizeClient(int cx, int cy) {
  RECT rect;
  if (!::GetWindowRect(hwnd_, &rect)) return;
  // A negative length keeps the present one.
  if (cx < 0) cx = rect.right - rect.left;
  if (cy < 0) cy = rect.bottom - rect.top;
  ::SetWindowPos(hwnd_, nullptr, 0, 0, cx, cy, SWP_NOMOVE | SWP_NOZORDER);
}

bool CWindowWnd::SetIcon(UINT resource_id) {
  const auto blob = platform::resources::Find(L"ICON", static_cast<int>(resource_id));
  auto record = WindowTable::Get().Find(hwnd_);
  if (!blob.data || !record) {
    SetLastErrorText(L"no icon resource " + std::to_wstring(resource_id));
    return false;
  }
  cairo_surface_t* surface =
      image_decoder::Decode(std::string_view(reinterpret_cast<const char*>(blob.data), blob.size));
  if (!surface) {
    SetLastErrorText(L"the icon resource is not an image");
    return false;
  }
  const Frame icon = skin_store::FrameFromSurface(surface);
  cairo_surface_destroy(surface);
  // The native window belongs to the UI thread, so SetIcon has to be called there.
  if (record->native) record->native->SetIcon(icon);
  return true;
}

LRESULT CWindowWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return ::SendMessageW(hwnd_, message, wParam, lParam);
}

bool CWindowWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return ::PostMessageW(hwnd_, message, wParam, lParam) != FALSE;
}

LRESULT CWindowWnd::DispatchWindowMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return HandleMessage(message, wParam, lParam);
}

LRESULT CWindowWnd::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CLOSE) {
    auto& table = WindowTable::Get();
    if (auto record = table.Find(hwnd_)) {
      std::lock_guard lock(table.Lock());
      // Stored before Destroy takes the record out of the table: Close(2) arrives as wParam 2 and
      // becomes ShowModal's return value.
      record->close_result = static_cast<UINT>(wParam);
    }
    table.Destroy(hwnd_, true);
  }
  return 0;
}

}  // namespace DuiLib
