/*
 * Wraps the Win32 mutex and semaphore calls, turning a failure into a printed line and a null or
 * false result. Processes that pass the same name share one kernel object, whichever of them comes
 * first.
 */
#include "common/ipc/kernel_sync.h"

#include <cstdio>

#include "common/process/named_mutex.h"
#include "common/base/text_util.h"

namespace ipc::sync {

SECURITY_ATTRIBUTES* security_attrs() { return GetSharedObjectSecurityAttributes(); }

HANDLE open_mutex(const std::string& name) {
  // FALSE creates the mutex unowned, so opening it never obliges the caller to release it.
  HANDLE mutex = CreateMutexW(security_attrs(), FALSE, Utf8ToWide(name).c_str());
  if (!mutex) std::fprintf(stderr, "fail CreateMutex[%lu]: %s\n", static_cast<unsigned long>(GetLastError()), name.c_str());
  return mutex;
}

HANDLE open_semaphore(const std::string& name) {
  // A new semaphore starts at 0, so a wait blocks until someone posts; one that already exists
  // keeps its current count.
  HANDLE semaphore = CreateSemaphoreW(security_attrs(), 0, 2147483647, Utf8ToWide(name).c_str());
  if (!semaphore) {
    std::fprintf(stderr, "fail CreateSemaphore[%lu]: %s\n", static_cast<unsigned long>(GetLastError()), name.c_str());
  }
  return semaphore;
}

bool lock(HANDLE mutex) {
  for (;;) {
    const DWORD result = WaitForSingleObject(mutex, INFINITE);
    if (result == WAIT_OBJECT_0) return true;
    if (result == WAIT_ABANDONED) {
      // A dead holder left it: take it over and wait again like any other waiter.
      std::fprintf(stdout, "fail WaitForSingleObject[%lu]: WAIT_ABANDONED, try again.\n",
                   static_cast<unsigned long>(GetLastError()));
      std::fflush(stdout);
      // An abandoned wait has already made this thread the owner. Waiting again without this
      // release would raise the ownership count to 2, and the caller's single unlock would leave
      // the mutex held.
      if (!unlock(mutex)) return false;
      continue;
    }
    if (result == WAIT_TIMEOUT) return false;
    std::fprintf(stderr, "fail WaitForSingleObject[%lu]: 0x%08X\n", static_cast<unsigned long>(GetLastError()),
                 static_cast<unsigned>(result));
    return false;
  }
}

bool unlock(HANDLE mutex) {
  // Fails unless the calling thread owns the mutex, so lock and unlock belong on the same thread.
  if (ReleaseMutex(mutex)) return true;
  std::fprintf(stderr, "fail ReleaseMutex[%lu]\n", static_cast<unsigned long>(GetLastError()));
  return false;
}

bool post(HANDLE semaphore, LONG count) {
  if (ReleaseSemaphore(semaphore, count, nullptr)) return true;
  std::fprintf(stderr, "fail ReleaseSemaphore[%lu]\n", static_cast<unsigned long>(GetLastError()));
  return false;
}

}  // namespace ipc::sync
