/*
 * Turns two readings of the cumulative system and process times into a percentage. The busy
 * counter admits one thread at a time to the plain baseline fields, while the atomic percentage
 * serves callers that are turned away. A failed query returns the last value and leaves the
 * baseline untouched, so the next successful call measures over the longer interval.
 */
#include "common/probes/cpu_usage_sampler.h"

#include "common/base/scoped_handle.h"

namespace {

std::uint64_t Ticks(const FILETIME& time) {
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// Leaves the busy counter however Sample returns.
class BusyGuard final {
 public:
  // The counter's old value is 0 for exactly one of several overlapping callers, and that caller
  // may sample.
  explicit BusyGuard(std::atomic<std::int32_t>& busy) : busy_(busy), first_(busy.fetch_add(1) == 0) {}
  ~BusyGuard() { busy_.fetch_sub(1); }
  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;
  bool first() const { return first_; }

 private:
  std::atomic<std::int32_t>& busy_;
  bool first_;
};

}  // namespace

std::uint16_t CpuUsageSampler::Sample() {
  const std::uint16_t percent = percent_.load();
  BusyGuard guard(busy_);
  if (!guard.first()) return percent;
  const std::uint64_t now = GetTickCount64();
  if (last_sample_ != 0 && now - last_sample_ <= 250) return percent;

  ScopedHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | SYNCHRONIZE, FALSE, process_id_));
  if (!process.valid()) return percent;
  FILETIME idle{}, kernel{}, user{}, creation{}, exit{}, process_kernel{}, process_user{};
  if (!GetSystemTimes(&idle, &kernel, &user) ||
      !GetProcessTimes(process.get(), &creation, &exit, &process_kernel, &process_user))
    return percent;

  if (last_sample_ != 0) {
    // The kernel time of GetSystemTimes includes idle time, so kernel plus user is the whole
    // capacity. With two processors over one second that is 20,000,000 ticks; a process that used
    // 5,000,000 of them gives 25.
    const std::uint64_t system_delta = (Ticks(kernel) + Ticks(user)) - (system_kernel_ + system_user_);
    if (system_delta != 0) {
      const std::uint64_t process_delta = (Ticks(process_kernel) + Ticks(process_user)) - (process_kernel_ + process_user_);
      percent_.store(static_cast<std::uint16_t>(static_cast<double>(process_delta) * 100.0 / static_cast<double>(system_delta)));
    }
  }
  system_kernel_ = Ticks(kernel);
  system_user_ = Ticks(user);
  process_kernel_ = Ticks(process_kernel);
  process_user_ = Ticks(process_user);
  last_sample_ = now;
  return percent_.load();
}
