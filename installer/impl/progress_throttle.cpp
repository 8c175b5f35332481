/*
 * Grants a report by moving an atomic time stamp forward, so callers on several threads need no
 * lock.
 */
#include "impl/progress_throttle.h"

ProgressThrottle& ProgressThrottle::Process() {
  static ProgressThrottle throttle;
  return throttle;
}

bool ProgressThrottle::Due(std::uint64_t now_ms) {
  if (!started_.exchange(true)) {
    last_ms_ = now_ms;
    return false;
  }
  std::uint64_t last = last_ms_.load();
  // A failed exchange reloads `last`, so a thread that lost the race is measured against the
  // winner's time.
  do {
    if (now_ms < last + kIntervalMs) return false;
  } while (!last_ms_.compare_exchange_weak(last, now_ms));
  return true;
}
