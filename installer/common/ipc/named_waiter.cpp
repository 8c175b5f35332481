#include "common/ipc/named_waiter.h"

#include "common/ipc/kernel_sync.h"

#include <algorithm>

namespace ipc {

bool named_waiter::open(const std::string& name, bool global) {
  quit_.store(false);
  global_ = global;
  if (!condition_.open("_waiter_cond_" + name, global)) return false;
  mutex_.reset(sync::open_mutex("_waiter_lock_" + name));
  if (!mutex_) {
    condition_.close();
    return false;
  }
  return true;
}

void named_waiter::close() {
  condition_.close();
  mutex_.reset();
}

bool named_waiter::wait_if(const std::function<bool()>& predicate, std::uint64_t timeout_ms) {
  if (!mutex_ || !condition_.ready() || !sync::lock(mutex_.get())) return false;
  const bool forever = timeout_ms == INFINITE;
  const ULONGLONG deadline = GetTickCount64() + timeout_ms;
  while (!quitting() && predicate()) {
    // A woken waiter may take a wake-up meant for another that is not counted any more, so no
    // wait lasts longer than one slice: the predicate is looked at again after each.
    const ULONGLONG now = GetTickCount64();
    if (!forever && now >= deadline) {
      sync::unlock(mutex_.get());
      return false;
    }
    const std::uint64_t slice = forever ? kWakeSliceMs : std::min<std::uint64_t>(kWakeSliceMs, deadline - now);
    condition_.wait(mutex_.get(), slice);
  }
  sync::unlock(mutex_.get());
  return true;
}

bool named_waiter::broadcast() {
  if (!mutex_ || !sync::lock(mutex_.get())) return false;
  sync::unlock(mutex_.get());
  return condition_.broadcast();
}

bool named_waiter::quit_waiting() {
  quit_.store(true, std::memory_order_release);
  return broadcast();
}

}  // namespace ipc
