/*
 * Checks that queued tasks run in push order, that shutdown finishes the backlog first, and that
 * an idle queue stops promptly.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "common/reporting/task_queue.h"

namespace {

using corvane_report::TaskQueue;

TEST(TaskQueue, RunsInOrderAndShutdownDrainsEverything) {
  auto queue = std::make_unique<TaskQueue>(1);
  std::mutex mutex;
  std::vector<int> order;
  std::atomic<bool> release{false};
  // Holds the queue at its first task, so the 50 that follow pile up and shutdown meets a real
  // backlog.
  queue->Push([&] {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::lock_guard lock(mutex);
    order.push_back(0);
  });
  for (int i = 1; i <= 50; ++i) {
    queue->Push([&, i] {
      std::lock_guard lock(mutex);
      order.push_back(i);
    });
  }
  release = true;
  TaskQueue::Shutdown(std::move(queue));
  // Read without the lock, because shutdown returns only after the tasks have run.
  ASSERT_EQ(order.size(), 51u);
  for (int i = 0; i <= 50; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
}

TEST(TaskQueue, IdleShutdownReturnsAtOnce) {
  const auto begin = std::chrono::steady_clock::now();
  TaskQueue::Shutdown(std::make_unique<TaskQueue>(2));
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(1));
}

}  // namespace
