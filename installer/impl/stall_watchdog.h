// StallWatchdog: decides, from the downloader's speed reports, when a transfer has stalled. A
// report below the least useful speed counts as no progress (a server that drips a few bytes a
// second holds the install as surely as one that sends nothing); two such reports in a row start
// counting ticks; every fifth tick nudges the shown percent by one point; 31 ticks ask for a
// pause and resume, and the fourth such stall asks for a restart instead. The counts carry over
// between transfers and are reset only by a restart. The engine uses one process-wide instance
// (Process); reports come from one transfer's kit thread at a time, but any thread may call it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

class StallWatchdog final {
 public:
  enum class Action { kNone, kPauseAndResume, kRestart };
  struct Decision {
    Action action = Action::kNone;
    int resumes = 0;  // the pause-and-resume count, for the log
  };

  // Far below any speed at which an archive arrives in useful time, for all connections together.
  static constexpr std::int64_t kLeastUsefulSpeed = 4096;

  static StallWatchdog& Process();

  StallWatchdog() = default;
  StallWatchdog(const StallWatchdog&) = delete;
  StallWatchdog& operator=(const StallWatchdog&) = delete;

  // One speed report (bytes per second); adds to `nudge` (percentage points) atomically.
  Decision OnSpeed(std::int64_t speed, std::atomic<double>& nudge);

 private:
  std::mutex mutex_;
  std::int64_t last_speed_ = 0;
  int zero_ticks_ = 0;
  int resumes_ = 0;
};
