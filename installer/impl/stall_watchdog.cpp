/*
 * Turns speed reports into decisions by counting slow ticks and, above them, the stalls since the
 * last restart. One mutex guards both counters and the last speed, so each report is judged
 * against a consistent state.
 */
#include "impl/stall_watchdog.h"

namespace {

constexpr int kTicksPerNudge = 5;
constexpr int kTicksPerStall = 31;
constexpr int kResumesBeforeRestart = 3;

void AddPoint(std::atomic<double>& nudge) {
  double current = nudge.load();
  while (!nudge.compare_exchange_weak(current, current + 1.0)) {
  }
}

}  // namespace

StallWatchdog& StallWatchdog::Process() {
  static StallWatchdog watchdog;
  return watchdog;
}

StallWatchdog::Decision StallWatchdog::OnSpeed(std::int64_t speed, std::atomic<double>& nudge) {
  std::lock_guard lock(mutex_);
  Decision decision;
  // `last_speed_` starts at 0, so on a fresh watchdog the very first slow report already counts as
  // a tick.
  if (speed >= kLeastUsefulSpeed || last_speed_ >= kLeastUsefulSpeed) {
    zero_ticks_ = 0;
  } else {
    ++zero_ticks_;
    if (zero_ticks_ % kTicksPerNudge == 0) AddPoint(nudge);
    // By now the stall has nudged six times, at ticks 5 to 30. Stalls 1 to 3 ask for a pause; the
    // fourth brings `resumes_` to 4 and asks for a restart.
    if (zero_ticks_ >= kTicksPerStall) {
      ++resumes_;
      zero_ticks_ = 0;
      if (resumes_ > kResumesBeforeRestart) {
        resumes_ = 0;
        decision.action = Action::kRestart;
      } else {
        decision.action = Action::kPauseAndResume;
        decision.resumes = resumes_;
      }
    }
  }
  last_speed_ = speed;
  return decision;
}
