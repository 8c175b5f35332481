// The threads that run message handlers and query answers: each call runs on a thread of its
// own, at most kMaxHandlerThreads at once. A handler uses what its registrant gave it (the front
// end), which lives until messaging has been shut down, so the threads are kept joinable: one
// that has finished is joined when the next starts, and shutdown joins all that are left before
// it returns. Any thread may start work; one instance lives for the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace ipc {

inline constexpr std::size_t kMaxHandlerThreads = 64;

class HandlerThreads final {
 public:
  HandlerThreads() = default;
  HandlerThreads(const HandlerThreads&) = delete;
  HandlerThreads& operator=(const HandlerThreads&) = delete;

  // False when the threads were stopped, the limit is reached or no thread could be started;
  // the work is then dropped.
  bool Start(std::function<void()> work);
  // Refuses work from now on and joins every thread, however long its work takes.
  void StopAndJoin();
  std::size_t Running() const;

 private:
  // Takes the threads whose work is done out of the table, to be joined outside the lock.
  std::vector<std::thread> TakeFinishedLocked();

  mutable std::mutex mutex_;
  bool stopped_ = false;
  std::uint64_t next_id_ = 0;
  std::map<std::uint64_t, std::thread> threads_;  // every thread not joined yet
  std::vector<std::uint64_t> finished_;           // those of them whose work is done
};

}  // namespace ipc
