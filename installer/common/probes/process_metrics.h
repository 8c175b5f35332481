// Load and memory of one running process for the diagnosis log: its share of all processors'
// time (one CpuUsageSampler per process id, kept for the life of the process) and its
// committed private memory. GetCpuUsage serialises its callers, sleeps included; any thread.
#pragma once

#include <windows.h>

#include <cstdint>

namespace process_metrics {

// Percent of all processors' time, -1 when it cannot be had (after up to three 250 ms waits).
std::int32_t GetCpuUsage(std::uint32_t process_id);
// Committed private memory (and writable image pages) in KiB; `process` has query rights.
std::uint64_t GetPrivateMemoryKb(HANDLE process);

}  // namespace process_metrics
