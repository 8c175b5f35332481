#include "common/ipc/spin.h"

#include <windows.h>

#include <chrono>
#include <thread>

namespace ipc {

void Backoff::Step() {
  if (step_ < 4) {
    // retry at once
  } else if (step_ < 16) {
    YieldProcessor();
  } else if (step_ < 32) {
    SwitchToThread();
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return;
  }
  ++step_;
}

void SpinLock(std::uint32_t& word) {
  Backoff backoff;
  std::atomic_ref<std::uint32_t> lock(word);
  while (lock.exchange(1, std::memory_order_acquire) != 0) backoff.Step();
}

void SpinUnlock(std::uint32_t& word) { std::atomic_ref<std::uint32_t>(word).store(0, std::memory_order_release); }

}  // namespace ipc
