#include "tool/feedback_diagnosis_runs.h"

#include <chrono>
#include <system_error>
#include <utility>

namespace feedback {

DiagnosisRuns& DiagnosisRuns::Instance() {
  static auto* runs = new DiagnosisRuns;  // shutdown stops and joins its runs
  return *runs;
}

bool DiagnosisRuns::Start(Body body) {
  std::vector<std::jthread> ended;  // joined after the lock is released
  std::lock_guard lock(mutex_);
  if (stopping_) return false;
  if (busy_ == 0) ended.swap(threads_);
  try {
    threads_.emplace_back([this, body = std::move(body)](std::stop_token stop) {
      body(std::move(stop));
      Ended();
    });
  } catch (const std::system_error&) {
    return false;
  }
  ++busy_;
  return true;
}

bool DiagnosisRuns::Wait(DWORD timeout_ms) {
  std::vector<std::jthread> ended;  // joined after the lock is released
  std::unique_lock lock(mutex_);
  if (!idle_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return busy_ == 0; })) return false;
  ended.swap(threads_);
  return true;
}

bool DiagnosisRuns::Stop(DWORD timeout_ms) {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // A run under way gets the wait to finish its upload; one still busy then is told to end.
  const bool ended = Wait(timeout_ms);
  std::vector<std::jthread> busy;
  {
    std::lock_guard lock(mutex_);
    busy.swap(threads_);
  }
  return ended;  // each of `busy` asks its run to stop and joins it
}

void DiagnosisRuns::Ended() {
  std::lock_guard lock(mutex_);
  --busy_;
  idle_.notify_all();
}

}  // namespace feedback
