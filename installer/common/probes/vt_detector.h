// VtDetector: whether hardware virtualisation is on, asked of the product's kernel driver
// "cpuinfo_signed.sys" (Windows 7 has no other way): installed as the temporary service
// "GET_VT", queried once through "\\.\InfoDriver" and removed again. The first Query runs the
// probe; every later one returns the cached state. The environment record owns one for the
// process; its mutex serialises callers, and the probe runs on the first caller's thread.
#pragma once

#include <cstdint>
#include <mutex>

class VtDetector final {
 public:
  VtDetector() = default;
  VtDetector(const VtDetector&) = delete;
  VtDetector& operator=(const VtDetector&) = delete;

  // -2 never probed (not returned), -1 failed or unexpected answer, 0 off, 1 on.
  std::int32_t Query();

 private:
  std::int32_t Probe();

  std::mutex mutex_;
  std::int32_t state_ = -2;
};
