#include "common/ipc/named_condition.h"

#include "common/ipc/kernel_sync.h"

#include <atomic>

namespace ipc {

bool named_condition::open(const std::string& name, bool global) {
  close();
  const std::string prefix = shm::NamespacePrefix(global);
  semaphore_.reset(sync::open_semaphore(prefix + "\\_cond_sem_" + name));
  if (!semaphore_) return false;
  lock_.reset(sync::open_mutex(prefix + "\\_cond_lock_" + name));
  if (!lock_ || !counter_.acquire("_cond_shm_" + name, sizeof(std::int32_t), global) ||
      counter_.size() < sizeof(std::int32_t)) {
    close();
    return false;
  }
  return true;
}

void named_condition::close() {
  semaphore_.reset();
  lock_.reset();
  if (counter_.mapped()) counter_.release();
}

bool named_condition::wait(HANDLE waiter_mutex, std::uint64_t timeout_ms) {
  if (!ready()) return false;
  if (!sync::lock(lock_.get())) return false;
  std::int32_t& count = waiters();
  count = count < 0 ? 1 : count + 1;
  sync::unlock(lock_.get());
  const DWORD wait_ms = timeout_ms == INFINITE ? INFINITE : static_cast<DWORD>(timeout_ms);
  const DWORD result = SignalObjectAndWait(waiter_mutex, semaphore_.get(), wait_ms, FALSE);
  const bool signalled = result == WAIT_OBJECT_0;
  sync::lock(waiter_mutex);
  if (!signalled && sync::lock(lock_.get())) {
    --waiters();
    sync::unlock(lock_.get());
  }
  return signalled;
}

bool named_condition::broadcast() {
  if (!ready()) return false;
  // Callers hold or have just cycled the waiter mutex, so a waiter that still has to count
  // itself has not yet tested its predicate: no waiter counted means nobody to wake.
  if (!sync::lock(lock_.get())) return false;
  bool posted = true;
  std::int32_t& count = waiters();
  if (count > 0) {
    posted = sync::post(semaphore_.get(), count);
    count = 0;
  }
  return sync::unlock(lock_.get()) && posted;
}

}  // namespace ipc
