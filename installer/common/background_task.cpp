#include "common/background_task.h"

#include <algorithm>
#include <system_error>

namespace {

// How soon a sleeping task notices a stop.
constexpr DWORD kSleepStepMs = 50;

}  // namespace

bool BackgroundTask::Start(Body body) {
  std::lock_guard lock(mutex_);
  if (started_ || stopped_) return false;
  started_ = true;
  try {
    thread_ = std::jthread(std::move(body));
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void BackgroundTask::Stop() {
  std::jthread thread;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    thread = std::move(thread_);
  }
  // The jthread's end asks the body to stop and joins it, outside the lock: the body may call
  // Start of this task (refused) while it ends.
}

bool SleepUnlessStopped(DWORD ms, const std::stop_token& stop) {
  for (DWORD slept = 0; slept < ms; slept += kSleepStepMs) {
    if (stop.stop_requested()) return false;
    Sleep(std::min(kSleepStepMs, ms - slept));
  }
  return !stop.stop_requested();
}
