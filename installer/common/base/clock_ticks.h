// The two clocks the installer measures with: a steady clock in nanoseconds (for stage durations
// and time-outs) and the wall clock in 100 ns intervals since 1601 (the run's start and duration
// in the configuration) or since 1970 (time stamps of log lines and messages). Both go through
// the system's time calls, so a test clock drives them. Stateless; any thread.
#pragma once

#include <windows.h>

#include <cstdint>

namespace clock_ticks {

// Steady time in nanoseconds (millisecond resolution).
inline std::int64_t SteadyNs() { return static_cast<std::int64_t>(GetTickCount64()) * 1000000; }

// Whole milliseconds from a SteadyNs value to now.
inline std::int64_t MillisecondsSince(std::int64_t steady_ns) { return (SteadyNs() - steady_ns) / 1000000; }

// Wall-clock time as one 100 ns count.
inline std::int64_t SystemTicks() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
}

// 1970-01-01 00:00 UTC as a SystemTicks value.
inline constexpr std::int64_t kUnixEpochSystemTicks = 116444736000000000;

// Wall-clock time in 100 ns intervals since 1970-01-01 UTC.
inline std::int64_t UnixTicks() { return SystemTicks() - kUnixEpochSystemTicks; }

}  // namespace clock_ticks
