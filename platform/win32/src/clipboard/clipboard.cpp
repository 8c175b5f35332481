/*
 * Models the clipboard as an owning thread and a list of memory blocks under one mutex, and
 * records successful steps in the journal. A thread must open it before it can empty, set or close
 * it; the window passed to OpenClipboard plays no part. Text handed over is read once for the
 * journal, and its block is then kept until the clipboard is emptied.
 */
#include "win32/clipboard.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "win32/global_memory.h"
#include "win32/journal.h"
#include "win32/token.h"
#include "win32/wide.h"

namespace {

struct ClipboardState {
  std::mutex mutex;
  DWORD owner_thread = 0;  // 0: closed
  // Owned by the clipboard once SetClipboardData succeeds; closing leaves them, EmptyClipboard
  // frees them.
  std::vector<HGLOBAL> blocks;
};

ClipboardState& State() {
  static auto* state = new ClipboardState;  // may be used by exit-time guards
  return *state;
}

// The caller holds the mutex. A closed clipboard matches nobody, as no thread has id 0.
bool OpenedByCaller(ClipboardState& state) { return state.owner_thread == GetCurrentThreadId(); }

void RecordStep(const char* step) { platform::journal::Record("clipboard", {{"step", step}}); }

// The text in a block, up to its first NUL and never past its size.
std::string BlockText(UINT format, HGLOBAL memory) {
  const SIZE_T size = GlobalSize(memory);
  const void* data = GlobalLock(memory);
  if (!data) return {};
  std::string text;
  if (format == CF_UNICODETEXT) {
    const auto* wide = static_cast<const wchar_t*>(data);
    // Rounds down, so a partial character at the end of the block is not read.
    const std::size_t limit = size / sizeof(wchar_t);
    std::size_t length = 0;
    while (length < limit && wide[length] != L'\0') ++length;
    text = platform::WideToUtf8(std::wstring_view(wide, length));
  } else {
    const auto* bytes = static_cast<const char*>(data);
    std::size_t length = 0;
    while (length < size && bytes[length] != '\0') ++length;
    // The bytes are taken as UTF-8 and re-encoded, so both formats reach the journal through
    // WideToUtf8.
    text = platform::WideToUtf8(platform::Utf8ToWide(std::string_view(bytes, length)));
  }
  GlobalUnlock(memory);
  return text;
}

}  // namespace

BOOL OpenClipboard(HWND) {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  // The owner may open again, but opens are not counted: one close ends them all.
  if (state.owner_thread != 0 && !OpenedByCaller(state)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  state.owner_thread = GetCurrentThreadId();
  RecordStep("open");
  return TRUE;
}

BOOL EmptyClipboard() {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  if (!OpenedByCaller(state)) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return FALSE;
  }
  for (HGLOBAL block : state.blocks) GlobalFree(block);
  state.blocks.clear();
  RecordStep("empty");
  return TRUE;
}

// On any failure the block still belongs to the caller; on success the caller must not free it.
HANDLE SetClipboardData(UINT format, HANDLE memory) {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  if (!OpenedByCaller(state)) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return nullptr;
  }
  if (format != CF_TEXT && format != CF_UNICODETEXT) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  if (!memory || GlobalSize(memory) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  platform::journal::Record("clipboard", {{"step", "set"},
                                          {"format", format},
                                          {"text", BlockText(format, memory)},
                                          {"elevated", platform::CurrentProcessElevated()}});
  state.blocks.push_back(memory);
  return memory;
}

BOOL CloseClipboard() {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  if (!OpenedByCaller(state)) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return FALSE;
  }
  state.owner_thread = 0;
  RecordStep("close");
  return TRUE;
}
