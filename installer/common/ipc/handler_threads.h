// The threads that run message handlers and query answers: each call runs on a detached thread
// of its own, at most kMaxHandlerThreads at once, and shutdown can wait (bounded) until none is
// left running. Any thread may start work; one instance lives for the process.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

namespace ipc {

inline constexpr std::size_t kMaxHandlerThreads = 64;

class HandlerThreads final {
 public:
  HandlerThreads() = default;
  HandlerThreads(const HandlerThreads&) = delete;
  HandlerThreads& operator=(const HandlerThreads&) = delete;

  // False when the limit is reached or no thread could be started; the work is then dropped.
  bool Start(std::function<void()> work);
  // True when no work is left running within `timeout_ms`.
  bool WaitIdle(unsigned timeout_ms);
  std::size_t Running() const;

 private:
  void Finished();

  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t running_ = 0;
};

}  // namespace ipc
