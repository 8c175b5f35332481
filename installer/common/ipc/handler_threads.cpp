#include "common/ipc/handler_threads.h"

#include <exception>
#include <system_error>
#include <vector>

#include "common/logger.h"

namespace ipc {
namespace {

// Runs the work and destroys it (and what it holds) before the thread lets go of its entry.
void RunOnce(std::function<void()> work) {
  try {
    work();
  } catch (const std::exception& error) {
    LOG("ipc handler failed: {}", error.what());
  } catch (...) {
    LOG("ipc handler failed");
  }
}

}  // namespace

bool HandlerThreads::Start(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  if (stopped_ || threads_.size() >= kMaxHandlerThreads) return false;
  const std::uint64_t id = next_id_++;
  try {
    // The thread cannot reach its entry before this lock is released.
    threads_.emplace(id, std::thread([this, id, work = std::move(work)]() mutable {
                       RunOnce(std::move(work));
                       Finished(id);
                     }));
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void HandlerThreads::Finished(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  // Gone from the table when StopAndJoin holds the thread: it joins it.
  if (auto found = threads_.find(id); found != threads_.end()) {
    found->second.detach();
    threads_.erase(found);
  }
}

void HandlerThreads::StopAndJoin() {
  std::vector<std::thread> running;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    for (auto& [id, thread] : threads_) running.push_back(std::move(thread));
    threads_.clear();
  }
  for (auto& thread : running) thread.join();
}

std::size_t HandlerThreads::Running() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

}  // namespace ipc
