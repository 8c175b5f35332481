/*
 * Keeps the per-thread last error and the process-wide handle table behind the Win32 calls.
 * RegisterHandle stores a shared object under a new number, LookupHandle hands out a further
 * reference to it, and CloseHandle drops the table's own. An object therefore lives on while some
 * caller still uses it, even after its handle is closed. Lookups made during exception dispatch
 * take the table lock in a way that cannot block forever.
 */
#include "win32/base.h"

#include <cerrno>
#include <mutex>
#include <sched.h>
#include <unistd.h>
#include <sys/syscall.h>
#include <unordered_map>

namespace {

thread_local DWORD t_last_error = ERROR_SUCCESS;
// Set while the thread runs vectored exception handlers; static TLS, safe in a signal handler.
__attribute__((tls_model("initial-exec"))) thread_local bool t_in_exception_dispatch = false;
constexpr int kDispatchLockTries = 1000;

// Handles are small odd-free integers cast to pointers: never dereferenced, never reused
// within a process, so a stale handle cannot name a newer object.
struct HandleTable {
  std::mutex mutex;
  std::unordered_map<std::uintptr_t, std::shared_ptr<platform::HandleObject>> objects;
  // Raised by 4 before use, so the first handle is 0x1004.
  std::uintptr_t next = 0x1000;
};

HandleTable& Table() {
  static auto* table = new HandleTable;  // outlives every static that closes handles at exit
  return *table;
}

// Pseudo handles that are not entered in the table: CloseHandle accepts them and does nothing.
const HANDLE kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));
const HANDLE kCurrentThread = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-2));

}  // namespace

DWORD GetLastError() { return t_last_error; }
void SetLastError(DWORD code) { t_last_error = code; }

BOOL CloseHandle(HANDLE handle) {
  if (handle == kCurrentProcess || handle == kCurrentThread) return TRUE;
  std::shared_ptr<platform::HandleObject> object;
  {
    auto& table = Table();
    std::lock_guard lock(table.mutex);
    auto it = table.objects.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == table.objects.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    object = std::move(it->second);
    table.objects.erase(it);
  }
  object.reset();  // destroyed outside the table lock: a destructor may close other handles
  return TRUE;
}

HANDLE GetCurrentProcess() { return kCurrentProcess; }
HANDLE GetCurrentThread() { return kCurrentThread; }
DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }
DWORD GetCurrentThreadId() { return static_cast<DWORD>(syscall(SYS_gettid)); }

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  // The reference held here keeps the object alive through the wait, even if another thread closes
  // the handle meanwhile.
  auto object = platform::LookupHandleAs<platform::WaitableObject>(handle);
  return object ? object->Wait(milliseconds) : WAIT_FAILED;
}

namespace platform {

// Several errno values share one code, so the mapping cannot be reversed; unlisted values become
// ERROR_GEN_FAILURE.
DWORD ErrorFromErrno(int err) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EBUSY:
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case EAGAIN: return ERROR_LOCK_VIOLATION;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    case ENOSYS:
    case ENOTSUP: return ERROR_NOT_SUPPORTED;
    case ECANCELED: return ERROR_OPERATION_ABORTED;
    case EIO: return ERROR_GEN_FAILURE;
    case ELOOP: return ERROR_CANTOPEN;
    default: return ERROR_GEN_FAILURE;
  }
}

// Call it straight after the failure, before another library call can overwrite errno.
DWORD SetLastErrorFromErrno() {
  const DWORD code = ErrorFromErrno(errno);
  SetLastError(code);
  return code;
}

HANDLE RegisterHandle(std::shared_ptr<HandleObject> object) {
  auto& table = Table();
  std::lock_guard lock(table.mutex);
  table.next += 4;
  table.objects.emplace(table.next, std::move(object));
  return reinterpret_cast<HANDLE>(table.next);
}

// A plain flag, not a counter: the end of any scope clears it for the thread.
ExceptionDispatchScope::ExceptionDispatchScope() { t_in_exception_dispatch = true; }
ExceptionDispatchScope::~ExceptionDispatchScope() { t_in_exception_dispatch = false; }

std::shared_ptr<HandleObject> LookupHandle(HANDLE handle) {
  auto& table = Table();
  std::unique_lock lock(table.mutex, std::defer_lock);
  if (!t_in_exception_dispatch) {
    lock.lock();
  } else {
    // The exception may have interrupted this very thread while it held the lock, and waiting
    // would then deadlock. After 1000 yields and one more failed try the lookup gives up with
    // ERROR_BUSY.
    for (int tries = 0; !lock.try_lock(); ++tries) {
      if (tries == kDispatchLockTries) {
        SetLastError(ERROR_BUSY);
        return nullptr;
      }
      sched_yield();
    }
  }
  auto it = table.objects.find(reinterpret_cast<std::uintptr_t>(handle));
  if (it == table.objects.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // The reference is copied before the lock is released, so a concurrent CloseHandle cannot
  // destroy the object in between.
  return it->second;
}

}  // namespace platform
