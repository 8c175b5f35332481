// UploadPool: the 2 to 4 worker threads (hardware concurrency clamped) that run upload tasks for
// the transport scheduler. Process-wide; Start and Stop are called by the scheduler's owner,
// Submit by the scheduler thread. Stop joins every worker; tasks still queued are not run.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class UploadPool final {
 public:
  using Task = std::function<void()>;

  static UploadPool& Instance();
  // The number of workers, also the limit of uploads in flight.
  static unsigned WorkerCount();
  static unsigned WorkerCountFor(unsigned hardware_concurrency);

  void Start();
  void Stop();
  void Submit(Task task);

  UploadPool(const UploadPool&) = delete;
  UploadPool& operator=(const UploadPool&) = delete;

 private:
  UploadPool() = default;
  void WorkerLoop();
  bool PopTask(Task& task);

  std::mutex start_mutex_;
  std::atomic<bool> started_{false};
  std::mutex queue_mutex_;
  std::condition_variable queue_changed_;
  bool stop_ = false;
  std::deque<Task> queue_;
  std::vector<std::thread> workers_;
};
