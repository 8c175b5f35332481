#include "common/ipc/handler_threads.h"

#include <exception>
#include <system_error>

#include "common/logger.h"

namespace ipc {
namespace {

void Join(std::vector<std::thread>& threads) {
  for (auto& thread : threads) thread.join();
}

}  // namespace

bool HandlerThreads::Start(std::function<void()> work) {
  std::vector<std::thread> finished;
  bool started = false;
  {
    std::lock_guard lock(mutex_);
    finished = TakeFinishedLocked();
    if (!stopped_ && threads_.size() < kMaxHandlerThreads) {
      const std::uint64_t id = next_id_++;
      try {
        // The thread cannot reach its own entry before this lock is released.
        threads_.emplace(id, std::thread([this, id, work = std::move(work)] {
                           try {
                             work();
                           } catch (const std::exception& error) {
                             LOG("ipc handler failed: {}", error.what());
                           } catch (...) {
                             LOG("ipc handler failed");
                           }
                           std::lock_guard done(mutex_);
                           if (!stopped_) finished_.push_back(id);  // else StopAndJoin holds the thread
                         }));
        started = true;
      } catch (const std::system_error&) {
      }
    }
  }
  Join(finished);  // their work is done: each join waits only for the thread's last return
  return started;
}

void HandlerThreads::StopAndJoin() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    for (auto& [id, thread] : threads_) threads.push_back(std::move(thread));
    threads_.clear();
    finished_.clear();
  }
  Join(threads);
}

std::size_t HandlerThreads::Running() const {
  std::lock_guard lock(mutex_);
  return threads_.size() - finished_.size();
}

std::vector<std::thread> HandlerThreads::TakeFinishedLocked() {
  std::vector<std::thread> finished;
  for (const std::uint64_t id : finished_) {
    if (auto found = threads_.find(id); found != threads_.end()) {
      finished.push_back(std::move(found->second));
      threads_.erase(found);
    }
  }
  finished_.clear();
  return finished;
}

}  // namespace ipc
