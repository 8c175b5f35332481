/*
 * Two independent measurements of a process: processor load, taken from a sampler kept per process
 * id, and memory, summed by walking the address space.
 */
#include "common/probes/process_metrics.h"

#include <map>
#include <memory>
#include <mutex>

#include "common/probes/cpu_usage_sampler.h"

namespace process_metrics {

std::int32_t GetCpuUsage(std::uint32_t process_id) {
  if (process_id == 0) return -1;
  static std::mutex mutex;
  static std::map<std::uint32_t, std::unique_ptr<CpuUsageSampler>> samplers;
  std::lock_guard lock(mutex);
  auto& sampler = samplers[process_id];
  if (!sampler) sampler = std::make_unique<CpuUsageSampler>(process_id);
  // Each try without a value is followed by a wait, the third included, so -1 comes after at least
  // 750 ms, with the lock held.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::uint16_t percent = sampler->Sample();
    if (percent != CpuUsageSampler::kNone) return percent;
    Sleep(250);
  }
  return -1;
}

std::uint64_t GetPrivateMemoryKb(HANDLE process) {
  std::uint64_t total = 0;
  std::uintptr_t address = 0;
  MEMORY_BASIC_INFORMATION region{};
  // The query fails above the last user address, which ends the walk; if the first call fails, the
  // result is 0.
  while (VirtualQueryEx(process, reinterpret_cast<LPCVOID>(address), &region, sizeof region) == sizeof region) {
    const bool private_memory = region.Type == MEM_PRIVATE;
    // Image pages are mostly shared between processes, so only those with these two writable
    // protections are counted.
    const bool written_image =
        region.Type == MEM_IMAGE && (region.Protect == PAGE_READWRITE || region.Protect == PAGE_WRITECOPY);
    if (region.State == MEM_COMMIT && (private_memory || written_image)) total += region.RegionSize;
    const std::uintptr_t next = reinterpret_cast<std::uintptr_t>(region.BaseAddress) + region.RegionSize;
    if (next <= address) break;  // wrapped past the top
    address = next;
  }
  return total >> 10;
}

}  // namespace process_metrics
