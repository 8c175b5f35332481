/*
 * Holds one queue per thread, from which a thread takes posted messages first and due timers
 * second. Poll and Wait both go through TakeLocked, and Wait sleeps on the condition variable that
 * Post, SetTimer and WakeAll signal. A process-wide list of weak references lets WakeAll reach the
 * queues without keeping them alive.
 */
#include "message_queue.h"

#include <algorithm>

#include "win32/clock.h"

namespace DuiLib {
namespace {

// Windows' smallest timer period; it also keeps a zero-period timer from starving the loop.
constexpr std::chrono::milliseconds kMinimumElapse{10};

struct QueueList {
  std::mutex mutex;
  std::vector<std::weak_ptr<MessageQueue>> queues;
};

QueueList& AllQueues() {
  static QueueList list;
  return list;
}

}  // namespace

// The thread holds one reference and posters may hold others, so a queue can outlive its thread.
// Entries of dead queues are dropped from the list whenever a new queue joins it.
std::shared_ptr<MessageQueue> MessageQueue::ForCurrentThread() {
  thread_local std::shared_ptr<MessageQueue> queue;
  if (!queue) {
    queue = std::make_shared<MessageQueue>(GetCurrentThreadId());
    auto& list = AllQueues();
    std::lock_guard lock(list.mutex);
    std::erase_if(list.queues, [](const auto& weak) { return weak.expired(); });
    list.queues.push_back(queue);
  }
  return queue;
}

void MessageQueue::WakeAll() {
  auto& list = AllQueues();
  std::lock_guard lock(list.mutex);
  for (auto& weak : list.queues) {
    if (auto queue = weak.lock()) {
      // Holding the queue's mutex keeps the signal from falling between a waiter's check and its
      // sleep, where it would be lost. The order is list mutex, then queue mutex; code holding
      // mutex_ must not take the list's.
      std::lock_guard queue_lock(queue->mutex_);
      queue->wake_.notify_all();
    }
  }
}

void MessageQueue::Post(QueuedMessage message) {
  std::lock_guard lock(mutex_);
  posted_.push_back(std::move(message));
  wake_.notify_all();
}

void MessageQueue::SetTimer(HWND hwnd, UINT_PTR id, UINT elapse) {
  const auto period = std::max(kMinimumElapse, std::chrono::milliseconds(elapse));
  std::lock_guard lock(mutex_);
  // Setting a timer that already exists replaces it and restarts its period.
  std::erase_if(timers_, [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
  timers_.push_back(Timer{hwnd, id, period, platform::clock::SteadyNow() + period});
  // The waiter may be sleeping towards a later due time, so it has to work out its wait again.
  wake_.notify_all();
}

void MessageQueue::KillTimer(HWND hwnd, UINT_PTR id) {
  std::lock_guard lock(mutex_);
  std::erase_if(timers_, [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
}

void MessageQueue::KillTimers(HWND hwnd) {
  std::lock_guard lock(mutex_);
  std::erase_if(timers_, [&](const Timer& t) { return t.hwnd == hwnd; });
}

// The caller holds mutex_. Among due timers the one due longest goes first.
std::optional<QueuedMessage> MessageQueue::TakeLocked() {
  if (!posted_.empty()) {
    QueuedMessage message = std::move(posted_.front());
    posted_.pop_front();
    return message;
  }
  const auto now = platform::clock::SteadyNow();
  Timer* earliest = nullptr;
  for (auto& timer : timers_) {
    if (timer.due <= now && (!earliest || timer.due < earliest->due)) earliest = &timer;
  }
  if (!earliest) return std::nullopt;
  // Counted from now, not from the missed time, so late ticks do not pile up: due at 100 ms with a
  // 50 ms period but taken at 230, it fires once and is next due at 280.
  earliest->due = now + earliest->elapse;
  return QueuedMessage{earliest->hwnd, WM_TIMER, earliest->id, 0, {}};
}

std::optional<QueuedMessage> MessageQueue::Poll() {
  std::lock_guard lock(mutex_);
  return TakeLocked();
}

QueuedMessage MessageQueue::Wait() {
  std::unique_lock lock(mutex_);
  while (true) {
    if (auto message = TakeLocked()) return std::move(*message);
    // A manual clock moves without telling this queue when code elsewhere sleeps, so the
    // wait is short then; otherwise it lasts until the next timer is due.
    auto wait = std::chrono::milliseconds(platform::clock::IsManual() ? 20 : 500);
    if (!platform::clock::IsManual()) {
      const auto now = platform::clock::SteadyNow();
      for (const auto& timer : timers_) {
        // The cast drops fractions, so the extra millisecond keeps the sleep from ending just
        // before the timer is due: 7.6 ms away gives 7 + 1 = 8.
        wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(timer.due - now) +
                                  std::chrono::milliseconds(1));
      }
    }
    if (wait.count() > 0) wake_.wait_for(lock, wait);
  }
}

}  // namespace DuiLib
