/*
 * Keeps the process's windows in a map and mirrors each published one as a JSON file, which lets
 * other processes look it up. Add creates the record on the window's own thread, Publish writes
 * the file, Dispatch delivers queued messages and tasks, and Destroy takes everything down again.
 * The one mutex is not recursive, so handlers, tasks and the methods that lock are called without
 * it. Callers hold records by shared pointer, so a removed window is marked by its alive flag.
 */
#include "window_table.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "dui/window_wnd.h"
#include "win32/bounded_json.h"
#include "win32/system_root.h"
#include "win32/wide.h"

namespace DuiLib {
namespace {

std::filesystem::path RegistryFolder() { return platform::SystemRoot::Get().Path() / "windows"; }

// Process 1234 with serial 1 has the handle 5299989643265 (1234 * 2^32 + 1), so its entry is
// 5299989643265.json.
std::string HwndText(HWND hwnd) { return std::to_string(reinterpret_cast<std::uintptr_t>(hwnd)); }

std::filesystem::path EntryFile(HWND hwnd) { return RegistryFolder() / (HwndText(hwnd) + ".json"); }

// Null when the file is gone or holds no entry.
std::optional<nlohmann::json> ReadEntry(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  auto entry = platform::bounded_json::TryParse(std::string(std::istreambuf_iterator<char>(in), {}));
  if (!entry.is_object()) return std::nullopt;
  return entry;
}

// A process we may not signal still lives.
bool ProcessLives(int pid) { return pid > 0 && (kill(pid, 0) == 0 || errno != ESRCH); }

// WM_MOUSELEAVE is not in the list, so it still reaches a window disabled by a modal child.
bool IsMouseMessage(UINT message) {
  return message == WM_MOUSEMOVE || message == WM_LBUTTONDOWN || message == WM_LBUTTONUP;
}

}  // namespace

WindowTable& WindowTable::Get() {
  static WindowTable table;
  return table;
}

std::shared_ptr<WindowRecord> WindowTable::Add(CWindowWnd* window, const std::wstring& class_name,
                                               const std::wstring& title, HWND parent, RECT rect) {
  auto record = std::make_shared<WindowRecord>();
  record->window = window;
  record->parent = parent;
  record->thread_id = GetCurrentThreadId();
  // Ties the window to the calling thread: its messages and posted tasks run where this queue is
  // read.
  record->queue = MessageQueue::ForCurrentThread();
  record->class_name = class_name;
  record->title = title;
  record->rect = rect;
  {
    std::lock_guard lock(mutex_);
    // The process id in the high half keeps handles unique across the processes of a root.
    record->hwnd = reinterpret_cast<HWND>((static_cast<std::uint64_t>(getpid()) << 32) | next_serial_++);
    windows_[record->hwnd] = record;
  }
  return record;
}

void WindowTable::Remove(HWND hwnd) {
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(hwnd);
    if (it == windows_.end()) return;
    // ShowModal holds the record past this point and ends its loop on this flag.
    it->second->alive = false;
    windows_.erase(it);
  }
  std::error_code ec;
  std::filesystem::remove(EntryFile(hwnd), ec);
}

void WindowTable::Destroy(HWND hwnd, bool notify) {
  auto record = Find(hwnd);
  if (!record) return;
  CWindowWnd* window = record->window;
  // WM_DESTROY comes first, while the handle, the native window and the object are still linked.
  if (notify && window) window->DispatchWindowMessage(WM_DESTROY, 0, 0);
  record->queue->KillTimers(hwnd);
  record->native.reset();
  Remove(hwnd);
  if (!window) return;
  {
    std::lock_guard lock(mutex_);
    record->window = nullptr;
  }
  // Cleared before OnFinalMessage, so a handler that deletes the object there does not start a
  // second Destroy from its destructor; nothing here touches the object afterwards.
  window->hwnd_ = nullptr;
  if (notify) window->OnFinalMessage(hwnd);
}

std::shared_ptr<WindowRecord> WindowTable::Find(HWND hwnd) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(hwnd);
  return it == windows_.end() ? nullptr : it->second;
}

std::size_t WindowTable::Count() const {
  std::lock_guard lock(mutex_);
  return windows_.size();
}

bool WindowTable::RunOnWindowThread(HWND hwnd, std::function<void()> work) {
  auto record = Find(hwnd);
  if (!record) return false;
  if (record->thread_id == GetCurrentThreadId()) {
    work();
    return true;
  }
  // The work runs later, so it has to own what it captures and look the window up again.
  record->queue->Post(QueuedMessage{hwnd, WM_NULL, 0, 0, std::move(work)});
  return true;
}

void WindowTable::Publish(const WindowRecord& record) {
  nlohmann::json entry;
  {
    std::lock_guard lock(mutex_);
    entry = {{"class", platform::WideToUtf8(record.class_name)},
             {"title", platform::WideToUtf8(record.title)},
             {"pid", static_cast<int>(getpid())},
             {"tid", record.thread_id},
             {"hwnd", reinterpret_cast<std::uintptr_t>(record.hwnd)},
             {"native", record.native ? record.native->NativeId() : 0UL}};
  }
  std::error_code ec;
  const auto folder = RegistryFolder();
  std::filesystem::create_directories(folder, ec);
  const auto file = EntryFile(record.hwnd);
  const auto temp = folder / (HwndText(record.hwnd) + ".json.tmp");
  {
    std::ofstream out(temp, std::ios::trunc);
    out << entry.dump();
    if (!out) return;
  }
  // The rename puts the new file in place in one step, so a reader does not meet a half-written
  // entry; the .tmp ending keeps FindByClass from reading the temporary one.
  std::filesystem::rename(temp, file, ec);
}

HWND WindowTable::FindByClass(const std::wstring& class_name, const std::wstring* title) const {
  {
    std::lock_guard lock(mutex_);
    for (const auto& [hwnd, record] : windows_) {
      if (record->class_name == class_name && (!title || record->title == *title)) return hwnd;
    }
  }
  std::error_code ec;
  // Without the folder the error code is set and the loop has nothing to visit.
  for (const auto& item : std::filesystem::directory_iterator(RegistryFolder(), ec)) {
    if (item.path().extension() != ".json") continue;
    const auto entry = ReadEntry(item.path());
    if (!entry || !entry->contains("pid") || !entry->contains("hwnd")) continue;
    const int pid = entry->value("pid", 0);
    // This process's windows were already checked in the map, so its files are skipped.
    if (pid == getpid()) continue;
    if (!ProcessLives(pid)) {
      std::filesystem::remove(item.path(), ec);  // left by a process that died
      continue;
    }
    if (platform::Utf8ToWide(entry->value("class", "")) != class_name) continue;
    if (title && platform::Utf8ToWide(entry->value("title", "")) != *title) continue;
    return reinterpret_cast<HWND>(entry->value("hwnd", std::uintptr_t{0}));
  }
  return nullptr;
}

std::optional<nlohmann::json> WindowTable::ForeignEntry(HWND hwnd) {
  auto entry = ReadEntry(EntryFile(hwnd));
  if (!entry || !ProcessLives(entry->value("pid", 0))) return std::nullopt;
  return entry;
}

void WindowTable::Dispatch(const QueuedMessage& message) {
  if (message.task) {
    message.task();
    return;
  }
  auto& table = Get();
  CWindowWnd* window = nullptr;
  {
    std::lock_guard lock(table.mutex_);
    const auto it = table.windows_.find(message.hwnd);
    if (it == table.windows_.end()) return;  // the window is gone: the message is dropped
    // Checked on delivery, so clicks queued before a modal child opened are dropped as well.
    if (IsMouseMessage(message.message) && it->second->input_disabled > 0) return;
    window = it->second->window;
  }
  // The lock is released by now, because the handler may call back into the table.
  if (window) window->DispatchWindowMessage(message.message, message.wParam, message.lParam);
}

}  // namespace DuiLib
