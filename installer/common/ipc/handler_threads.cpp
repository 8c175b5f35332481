#include "common/ipc/handler_threads.h"

#include <chrono>
#include <exception>
#include <system_error>
#include <thread>

#include "common/logger.h"

namespace ipc {

bool HandlerThreads::Start(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    if (running_ >= kMaxHandlerThreads) return false;
    ++running_;
  }
  try {
    std::thread([this, work = std::move(work)] {
      try {
        work();
      } catch (const std::exception& error) {
        LOG("ipc handler failed: {}", error.what());
      } catch (...) {
        LOG("ipc handler failed");
      }
      Finished();
    }).detach();
    return true;
  } catch (const std::system_error&) {
    Finished();
    return false;
  }
}

void HandlerThreads::Finished() {
  std::lock_guard lock(mutex_);
  --running_;
  idle_.notify_all();
}

bool HandlerThreads::WaitIdle(unsigned timeout_ms) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return running_ == 0; });
}

std::size_t HandlerThreads::Running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

}  // namespace ipc
