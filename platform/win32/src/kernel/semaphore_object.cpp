#include "semaphore_object.h"

#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <new>

#include "monotonic_deadline.h"
#include "object_kind.h"

namespace platform::kernel {
namespace {

struct SemaphoreState {
  SyncHeader header;
  std::atomic<std::int32_t> count;
  std::int32_t maximum;
  // Threads about to sleep or asleep; a post skips the wake-up call when there are none. A
  // waiter killed while counted only costs later posts a needless wake-up.
  std::atomic<std::uint32_t> sleepers;
};
static_assert(sizeof(SemaphoreState) <= kSyncFileSize);
static_assert(std::atomic<std::int32_t>::is_always_lock_free);

constexpr int kSpinsBeforeSleep = 256;

SemaphoreState& StateIn(const SharedPage& page) { return *static_cast<SemaphoreState*>(page.Address()); }

// Sleeps while the count word is 0, until a wake-up or the absolute monotonic `deadline`.
void SleepOnZero(std::atomic<std::int32_t>& count, const timespec* deadline) {
  syscall(SYS_futex, reinterpret_cast<std::int32_t*>(&count), FUTEX_WAIT_BITSET, 0, deadline, nullptr,
          FUTEX_BITSET_MATCH_ANY);
}

bool TryTake(std::atomic<std::int32_t>& count) {
  std::int32_t current = count.load();
  while (current > 0) {
    if (count.compare_exchange_weak(current, current - 1)) return true;
  }
  return false;
}

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Spins briefly (a few microseconds) for a count before sleeping: a post from a partner running
// on another processor usually lands within this window, and a sleep and wake-up cost far more.
bool SpinTake(std::atomic<std::int32_t>& count) {
  for (int i = 0; i < kSpinsBeforeSleep; ++i) {
    if (count.load(std::memory_order_relaxed) > 0 && TryTake(count)) return true;
    CpuRelax();
  }
  return false;
}

}  // namespace

bool SemaphoreObject::Initialize(int fd, LONG initial_count, LONG maximum_count) {
  if (ftruncate(fd, kSyncFileSize) != 0) return false;
  void* page = mmap(nullptr, kSyncFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (page == MAP_FAILED) return false;
  auto* state = new (page) SemaphoreState{};
  state->count.store(initial_count);
  state->maximum = maximum_count;
  WriteSyncHeader(page, ObjectKind::kSemaphore);
  munmap(page, kSyncFileSize);
  return true;
}

DWORD SemaphoreObject::Wait(DWORD milliseconds) {
  SemaphoreState& state = StateIn(*page_);
  if (TryTake(state.count)) return WAIT_OBJECT_0;
  if (milliseconds == 0) return WAIT_TIMEOUT;
  if (SpinTake(state.count)) return WAIT_OBJECT_0;
  const timespec deadline = MonotonicDeadlineAfter(milliseconds);
  const timespec* limit = milliseconds == INFINITE ? nullptr : &deadline;
  state.sleepers.fetch_add(1);
  DWORD result = WAIT_TIMEOUT;
  while (true) {
    if (TryTake(state.count)) {
      result = WAIT_OBJECT_0;
      break;
    }
    if (limit && MonotonicDeadlinePassed(*limit)) break;
    SleepOnZero(state.count, limit);
  }
  state.sleepers.fetch_sub(1);
  return result;
}

bool SemaphoreObject::Release(LONG count, LONG* previous_count) {
  SemaphoreState& state = StateIn(*page_);
  if (count <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::int32_t current = state.count.load();
  do {
    if (count > state.maximum - current) {
      SetLastError(ERROR_TOO_MANY_POSTS);
      return false;
    }
  } while (!state.count.compare_exchange_weak(current, current + count));
  if (previous_count) *previous_count = current;
  if (state.sleepers.load() > 0) {
    syscall(SYS_futex, reinterpret_cast<std::int32_t*>(&state.count), FUTEX_WAKE, count, nullptr, nullptr, 0);
  }
  return true;
}

}  // namespace platform::kernel
