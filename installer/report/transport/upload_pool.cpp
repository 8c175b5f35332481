/*
 * Feeds upload tasks from one queue to a small fixed set of threads. Submit appends a task and
 * wakes a worker, which pops it under the queue lock and runs it with the lock released. Stop ends
 * the loops through two flags: started_ is tested between tasks, stop_ releases workers waiting on
 * the queue.
 */
#include "report/transport/upload_pool.h"

#include <winsock2.h>

UploadPool& UploadPool::Instance() {
  // Never destroyed: the transport's own destructor at exit still stops the pool.
  static UploadPool* const pool = new UploadPool();
  return *pool;
}

unsigned UploadPool::WorkerCountFor(unsigned hardware_concurrency) {
  // Zero, which the library returns when the count is unknown, also gives 2; 3 stays 3 and 16
  // becomes 4.
  if (hardware_concurrency < 2) return 2;
  return hardware_concurrency > 4 ? 4 : hardware_concurrency;
}

unsigned UploadPool::WorkerCount() {
  static const unsigned count = WorkerCountFor(std::thread::hardware_concurrency());
  return count;
}

void UploadPool::Start() {
  std::lock_guard start_lock(start_mutex_);
  if (started_) return;
  // Set before the threads exist, since WorkerLoop leaves at once when it reads false.
  started_ = true;
  {
    std::lock_guard lock(queue_mutex_);
    stop_ = false;
  }
  for (unsigned i = 0; i < WorkerCount(); ++i) workers_.emplace_back([this] { WorkerLoop(); });
}

void UploadPool::Stop() {
  std::lock_guard start_lock(start_mutex_);
  if (!started_) return;
  started_ = false;
  {
    std::lock_guard lock(queue_mutex_);
    // Changed under the queue lock so that a worker about to sleep cannot miss the notify.
    stop_ = true;
  }
  queue_changed_.notify_all();
  for (auto& worker : workers_) worker.join();
  workers_.clear();
}

void UploadPool::Submit(Task task) {
  {
    std::lock_guard lock(queue_mutex_);
    queue_.push_back(std::move(task));
  }
  queue_changed_.notify_one();
}

void UploadPool::WorkerLoop() {
  WSADATA data{};
  WSAStartup(0x0102, &data);
  while (started_) {
    Task task;
    if (PopTask(task) && started_) task();
  }
  WSACleanup();
}

bool UploadPool::PopTask(Task& task) {
  std::unique_lock lock(queue_mutex_);
  queue_changed_.wait(lock, [this] { return !queue_.empty() || stop_; });
  if (stop_) return false;
  task = std::move(queue_.front());
  queue_.pop_front();
  return true;
}
