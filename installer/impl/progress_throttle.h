// ProgressThrottle: lets a progress report through at most once per 500 ms. The first call only
// starts the clock. The engine uses one process-wide instance (Process), called from whichever
// thread reports download progress; any thread.
#pragma once

#include <atomic>
#include <cstdint>

class ProgressThrottle final {
 public:
  static constexpr std::uint64_t kIntervalMs = 500;

  static ProgressThrottle& Process();

  ProgressThrottle() = default;
  ProgressThrottle(const ProgressThrottle&) = delete;
  ProgressThrottle& operator=(const ProgressThrottle&) = delete;

  // True when a report is due at `now_ms` (a steady clock); the report's time is then `now_ms`.
  bool Due(std::uint64_t now_ms);

 private:
  std::atomic<bool> started_{false};
  std::atomic<std::uint64_t> last_ms_{0};
};
