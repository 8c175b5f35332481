// A named waiter of a channel: a cross-process mutex with a named_condition, on which threads of
// any process wait for a predicate and are woken by a broadcast. Owns its objects. Any thread
// may broadcast or quit; waits run on the channel handle's thread.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "common/ipc/named_condition.h"
#include "common/ipc/owned_handle.h"

namespace ipc {

// Longest single sleep of a wait before its predicate is tested again.
inline constexpr std::uint64_t kWakeSliceMs = 20;

class named_waiter final {
 public:
  named_waiter() = default;
  named_waiter(const named_waiter&) = delete;
  named_waiter& operator=(const named_waiter&) = delete;

  bool open(const std::string& name, bool global);
  void close();
  // Waits while the predicate holds and quit was not asked; false when the time ran out (the
  // predicate still held) or the waiter is not open.
  bool wait_if(const std::function<bool()>& predicate, std::uint64_t timeout_ms);
  bool broadcast();
  bool quit_waiting();
  bool quitting() const { return quit_.load(std::memory_order_acquire); }

 private:
  named_condition condition_;
  owned_handle mutex_;
  std::atomic<bool> quit_{false};
  bool global_ = false;
};

}  // namespace ipc
