// CpuUsageSampler: the load of one watched process as its share of all processors' time,
// sampled at most every 250 ms however often it is asked. Several threads may ask at once: one
// samples while the others get the last value. Owned by the probe that watches the process.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

class CpuUsageSampler final {
 public:
  static constexpr std::uint16_t kNone = 0xFFFF;

  explicit CpuUsageSampler(DWORD process_id) : process_id_(process_id) {}
  CpuUsageSampler(const CpuUsageSampler&) = delete;
  CpuUsageSampler& operator=(const CpuUsageSampler&) = delete;

  // Percent of all processors' time (kNone until two samples more than 250 ms apart exist).
  std::uint16_t Sample();

 private:
  std::uint64_t system_kernel_ = 0;
  std::uint64_t system_user_ = 0;
  std::uint64_t process_kernel_ = 0;
  std::uint64_t process_user_ = 0;
  std::atomic<std::uint16_t> percent_{kNone};
  std::uint64_t last_sample_ = 0;
  std::atomic<std::int32_t> busy_{0};
  DWORD process_id_;
};
