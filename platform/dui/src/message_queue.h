// MessageQueue: the message queue of one UI thread: messages posted to its windows (from any
// thread), tasks marshalled to it, and the timers of its windows, which fire on the platform
// clock (so a test's manual clock drives them). A timer fires once when due and is then due
// again `elapse` later, until killed. Shared by the thread and by everyone who posts to it;
// thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "win32/window.h"

namespace DuiLib {

struct QueuedMessage {
  HWND hwnd = nullptr;
  UINT message = WM_NULL;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  std::function<void()> task;  // set for work marshalled to the thread
};

class MessageQueue final {
 public:
  explicit MessageQueue(DWORD thread_id) : thread_id_(thread_id) {}
  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;

  // The calling thread's queue, made on first use.
  static std::shared_ptr<MessageQueue> ForCurrentThread();
  // Wakes every queue's waiter (the test clock moved).
  static void WakeAll();

  DWORD ThreadId() const { return thread_id_; }
  void Post(QueuedMessage message);
  void SetTimer(HWND hwnd, UINT_PTR id, UINT elapse);
  void KillTimer(HWND hwnd, UINT_PTR id);
  void KillTimers(HWND hwnd);
  // A posted message, else a due timer (as WM_TIMER); nothing when neither is there.
  std::optional<QueuedMessage> Poll();
  // Blocks until Poll has something.
  QueuedMessage Wait();

 private:
  struct Timer {
    HWND hwnd;
    UINT_PTR id;
    std::chrono::milliseconds elapse;
    std::chrono::steady_clock::time_point due;
  };
  std::optional<QueuedMessage> TakeLocked();

  const DWORD thread_id_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<QueuedMessage> posted_;
  std::vector<Timer> timers_;
};

}  // namespace DuiLib
