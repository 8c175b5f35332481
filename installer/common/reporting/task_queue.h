// corvane_report::TaskQueue: a first-in first-out queue of tasks run by its own worker threads.
// The owner builds it with the number of workers (they start at once) and ends it with
// Shutdown, which lets the workers run every task still queued and joins them. Push may be
// called from any thread until Shutdown.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace corvane_report {

class TaskQueue final {
 public:
  using Task = std::function<void()>;

  explicit TaskQueue(unsigned workers);
  ~TaskQueue();
  TaskQueue(const TaskQueue&) = delete;
  TaskQueue& operator=(const TaskQueue&) = delete;

  void Push(Task task);
  // Drains the queue, joins the workers and frees the queue.
  static void Shutdown(std::unique_ptr<TaskQueue> queue);

 private:
  void Run();
  void StopAndJoin();

  std::mutex mutex_;
  std::condition_variable not_empty_;
  std::atomic<bool> stop_{false};
  std::deque<Task> tasks_;
  std::vector<std::thread> workers_;
};

}  // namespace corvane_report
