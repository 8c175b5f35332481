// The threads that run message handlers and query answers: each call runs on a thread of its
// own, at most kMaxHandlerThreads at once. A handler uses what its registrant gave it (the front
// end), which lives until messaging has been shut down, so shutdown joins every thread whose
// work is still running before it returns. A thread whose work is done lets go of its own entry
// (detaches itself): from then on it touches nothing but its own stack. Any thread may start
// work; one instance lives for the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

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
  // Refuses work from now on and joins every thread whose work is running, however long it takes.
  void StopAndJoin();
  std::size_t Running() const;

 private:
  void Finished(std::uint64_t id);

  mutable std::mutex mutex_;
  bool stopped_ = false;
  std::uint64_t next_id_ = 0;
  std::map<std::uint64_t, std::thread> threads_;  // those whose work is running
};

}  // namespace ipc
