#include "mutex_object.h"

#include <linux/futex.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "monotonic_deadline.h"
#include "object_kind.h"

namespace platform::kernel {
namespace {

struct MutexState {
  SyncHeader header;
  pthread_mutex_t mutex;
};
static_assert(sizeof(MutexState) <= kSyncFileSize);

pthread_mutex_t* MutexIn(const SharedPage& page) { return &static_cast<MutexState*>(page.Address())->mutex; }

// By the kernel's robust futex protocol the lock word holds the owner's thread id, and the kernel
// clears it when the owner dies, so a reused thread id never looks like an owner.
bool OwnedByCallingThread(pthread_mutex_t* mutex) {
  thread_local const pid_t thread_id = gettid();
  const int word = __atomic_load_n(&mutex->__data.__lock, __ATOMIC_RELAXED);
  return (word & FUTEX_TID_MASK) == thread_id;
}

// A timed lock against the monotonic clock. The wait itself takes a wall-clock deadline (the
// call that sanitizers understand); a wall clock set forward meanwhile only makes it try again.
int LockWithin(pthread_mutex_t* mutex, DWORD milliseconds) {
  const timespec deadline = MonotonicDeadlineAfter(milliseconds);
  while (true) {
    timespec now{};
    timespec wall{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    clock_gettime(CLOCK_REALTIME, &wall);
    long long left_ns = (deadline.tv_sec - now.tv_sec) * 1000000000LL + (deadline.tv_nsec - now.tv_nsec);
    if (left_ns < 0) left_ns = 0;
    wall.tv_sec += static_cast<time_t>(left_ns / 1000000000LL);
    wall.tv_nsec += static_cast<long>(left_ns % 1000000000LL);
    if (wall.tv_nsec >= 1000000000L) {
      wall.tv_sec += 1;
      wall.tv_nsec -= 1000000000L;
    }
    const int rc = pthread_mutex_timedlock(mutex, &wall);
    if (rc != ETIMEDOUT || MonotonicDeadlinePassed(deadline)) return rc;
  }
}

}  // namespace

bool MutexObject::Initialize(int fd, bool initial_owner, std::shared_ptr<SharedPage>& page) {
  if (ftruncate(fd, kSyncFileSize) != 0) return false;
  page = SharedPage::Map(fd);
  if (!page) return false;
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  const int rc = pthread_mutex_init(MutexIn(*page), &attributes);
  pthread_mutexattr_destroy(&attributes);
  if (rc != 0) {
    errno = rc;
    return false;
  }
  WriteSyncHeader(page->Address(), ObjectKind::kMutex);
  // Taken before the object gets its name, so no other thread can own it first.
  if (initial_owner) {
    pthread_mutex_lock(MutexIn(*page));
    page->Pin();
  }
  return true;
}

DWORD MutexObject::Wait(DWORD milliseconds) {
  pthread_mutex_t* mutex = MutexIn(*page_);
  int rc;
  if (milliseconds == 0) {
    rc = pthread_mutex_trylock(mutex);
  } else if (milliseconds == INFINITE) {
    rc = pthread_mutex_lock(mutex);
  } else {
    rc = LockWithin(mutex, milliseconds);
  }
  switch (rc) {
    case 0:
      page_->Pin();
      return WAIT_OBJECT_0;
    case EOWNERDEAD:
      // Pins left by an owner thread of this process that ended keep its page mapped for good:
      // one page, against the crash of touching a robust list entry that was unmapped.
      pthread_mutex_consistent(mutex);
      page_->Pin();
      return WAIT_ABANDONED;
    case EBUSY:
    case ETIMEDOUT:
      return WAIT_TIMEOUT;
    default:
      SetLastError(ErrorFromErrno(rc));
      return WAIT_FAILED;
  }
}

bool MutexObject::Release() {
  pthread_mutex_t* mutex = MutexIn(*page_);
  if (!OwnedByCallingThread(mutex)) {
    SetLastError(ERROR_NOT_OWNER);
    return false;
  }
  const int rc = pthread_mutex_unlock(mutex);
  if (rc != 0) {
    SetLastError(rc == EPERM ? ERROR_NOT_OWNER : ErrorFromErrno(rc));
    return false;
  }
  page_->Unpin();
  return true;
}

}  // namespace platform::kernel
