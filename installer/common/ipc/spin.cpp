/*
 * Waits in growing steps and builds the shared-word lock on them; acquire on taking and release on
 * freeing make one holder's writes visible to the next.
 */
#include "common/ipc/spin.h"

#include <immintrin.h>
#include <windows.h>

#include <cstdio>

namespace ipc {

void Backoff::Step() {
  if (step_ < 4) {
    // retry at once
  } else if (step_ < 16) {
    _mm_pause();
  } else if (step_ < 32) {
    SwitchToThread();
  } else {
    Sleep(1);
    // The count stays at 32 from here on, so each later step sleeps too.
    return;
  }
  ++step_;
}

void SpinLock(std::uint32_t& word) {
  std::atomic_ref<std::uint32_t> lock(word);
  if (lock.exchange(1, std::memory_order_acquire) == 0) return;
  Backoff backoff;
  const ULONGLONG since = GetTickCount64();
  while (lock.exchange(1, std::memory_order_acquire) != 0) {
    if (GetTickCount64() - since >= kLockStallMs) {
      std::fprintf(stderr, "fail: spin lock held for %llu ms, taking it over\n",
                   static_cast<unsigned long long>(kLockStallMs));
      // The word is already 1, so the caller simply goes on as holder.
      return;
    }
    backoff.Step();
  }
}

void SpinUnlock(std::uint32_t& word) { std::atomic_ref<std::uint32_t>(word).store(0, std::memory_order_release); }

}  // namespace ipc
