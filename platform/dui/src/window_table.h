// WindowTable: every live kit window of the process by HWND, with the state the Win32 window
// functions read (class, caption, thread, visibility, rectangle, owner, input disabled by a
// modal child) and its native window. Each window is also listed under the system root
// (<root>/windows/<hwnd>.json) so that FindWindowW finds windows of other processes of the
// same root. Records are shared pointers: a caller may keep one past the window's end.
// Thread-safe; dispatch and the native window are used on the window's UI thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "backend.h"
#include "message_queue.h"
#include "win32/window.h"

namespace DuiLib {

class CWindowWnd;

struct WindowRecord {
  HWND hwnd = nullptr;
  CWindowWnd* window = nullptr;
  HWND parent = nullptr;
  DWORD thread_id = 0;
  std::shared_ptr<MessageQueue> queue;
  std::wstring class_name;
  // Guarded by the table's lock.
  std::wstring title;
  RECT rect{0, 0, 0, 0};
  bool visible = false;
  bool minimized = false;
  int input_disabled = 0;
  bool alive = true;
  UINT close_result = 0;
  // UI thread only.
  std::unique_ptr<BackendWindow> native;
};

class WindowTable final {
 public:
  static WindowTable& Get();

  WindowTable(const WindowTable&) = delete;
  WindowTable& operator=(const WindowTable&) = delete;

  std::shared_ptr<WindowRecord> Add(CWindowWnd* window, const std::wstring& class_name, const std::wstring& title,
                                    HWND parent, RECT rect);
  // Ends a window: WM_DESTROY to its handler (when `notify`), its timers and native window,
  // its entries, then OnFinalMessage. On the window's UI thread (or from its object's
  // destructor).
  void Destroy(HWND hwnd, bool notify);
  std::shared_ptr<WindowRecord> Find(HWND hwnd) const;
  std::size_t Count() const;
  std::mutex& Lock() const { return mutex_; }

  // Runs `work` on the window's thread: at once when called there, else posted. False for a
  // dead window.
  bool RunOnWindowThread(HWND hwnd, std::function<void()> work);
  // Writes the window's entry under the system root (after a change of caption or native id).
  void Publish(const WindowRecord& record);
  // A window of the class (and caption) here, else in another live process of the root.
  HWND FindByClass(const std::wstring& class_name, const std::wstring* title) const;
  // The root's entry of a window of another process, while that process lives.
  static std::optional<nlohmann::json> ForeignEntry(HWND hwnd);

  // Hands a queued message to its window (or runs its task). UI thread of the queue.
  static void Dispatch(const QueuedMessage& message);

 private:
  WindowTable() = default;
  void Remove(HWND hwnd);

  mutable std::mutex mutex_;
  std::map<HWND, std::shared_ptr<WindowRecord>> windows_;
  std::uint64_t next_serial_ = 1;
};

}  // namespace DuiLib
