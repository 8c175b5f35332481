#include "common/reporting/task_queue.h"

namespace corvane_report {

TaskQueue::TaskQueue(unsigned workers) {
  for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { Run(); });
}

TaskQueue::~TaskQueue() { StopAndJoin(); }

void TaskQueue::Push(Task task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  not_empty_.notify_one();
}

void TaskQueue::Shutdown(std::unique_ptr<TaskQueue> queue) {
  if (queue) queue->StopAndJoin();
}

void TaskQueue::StopAndJoin() {
  {
    // Under the mutex, so a worker between its check and its wait cannot miss the wake-up.
    std::lock_guard lock(mutex_);
    stop_.exchange(true);
  }
  not_empty_.notify_all();
  for (auto& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
}

void TaskQueue::Run() {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      not_empty_.wait(lock, [this] { return !tasks_.empty() || stop_; });
      if (tasks_.empty()) return;  // stopping and nothing left
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

}  // namespace corvane_report
