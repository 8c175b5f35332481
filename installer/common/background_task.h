// BackgroundTask: a process-wide one-shot thread of a service (a probe, a warm-up) that
// shutdown stops and joins before the objects the thread uses go away. The body runs at most
// once per task and gets a stop token to end its waits early; once the task is stopped nothing
// starts any more, so a late first caller during shutdown starts no thread that would outlive
// it. Any thread; Stop never from the task's own thread.
#pragma once

#include <windows.h>

#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

class BackgroundTask final {
 public:
  using Body = std::function<void(std::stop_token)>;

  BackgroundTask() = default;
  BackgroundTask(const BackgroundTask&) = delete;
  BackgroundTask& operator=(const BackgroundTask&) = delete;
  ~BackgroundTask() { Stop(); }

  // Starts `body` on a thread of its own; false when the task ran or was stopped before, or the
  // thread could not be made.
  bool Start(Body body);
  // Asks the body to stop, waits for its end, and refuses every later Start.
  void Stop();

 private:
  std::mutex mutex_;
  bool started_ = false;
  bool stopped_ = false;
  std::jthread thread_;
};

// Sleeps `ms` (the test clock's Sleep, in short steps) unless a stop is requested; false when
// the stop cut it short.
bool SleepUnlessStopped(DWORD ms, const std::stop_token& stop);
