// A condition shared between processes: a semaphore to wake on, a lock and a shared count of
// waiters. Owns its objects and closes them on destruction. Used under its waiter's mutex.
#pragma once

#include <windows.h>

#include <string>

#include "common/ipc/owned_handle.h"
#include "common/ipc/shm_handle.h"

namespace ipc {

class named_condition final {
 public:
  named_condition() = default;
  named_condition(const named_condition&) = delete;
  named_condition& operator=(const named_condition&) = delete;

  bool open(const std::string& name, bool global);
  void close();
  // Called with `waiter_mutex` locked; releases it while waiting and locks it again.
  bool wait(HANDLE waiter_mutex, std::uint64_t timeout_ms);
  bool broadcast();
  bool ready() const { return semaphore_ && lock_ && counter_.mapped(); }

 private:
  std::int32_t& waiters() const { return *static_cast<std::int32_t*>(counter_.get()); }

  owned_handle semaphore_;
  owned_handle lock_;
  shm::handle counter_;
};

}  // namespace ipc
