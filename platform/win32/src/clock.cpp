/*
 * Supplies the time and sleep calls from the real clocks plus one shared virtual offset. In manual
 * mode a sleep adds to that offset instead of waiting, so steady and wall time move forward
 * together.
 */
#include "win32/clock.h"

#include <sched.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace platform::clock {
namespace {

// Only the exact value "1" selects manual mode at startup; SetManual can change it later.
bool ManualFromEnvironment() {
  const char* value = std::getenv("PLATFORM_MANUAL_CLOCK");
  return value && std::strcmp(value, "1") == 0;
}

std::atomic<bool> g_manual{ManualFromEnvironment()};
// Virtual time added to the real clocks: the sum of every sleep and advance in manual mode.
std::atomic<std::int64_t> g_offset_ns{0};

}  // namespace

// The offset still counts after manual mode is turned off, so time does not jump back.
std::chrono::steady_clock::time_point SteadyNow() {
  return std::chrono::steady_clock::now() + std::chrono::nanoseconds(g_offset_ns.load());
}

std::chrono::system_clock::time_point WallNow() {
  return std::chrono::system_clock::now() +
         std::chrono::duration_cast<std::chrono::system_clock::duration>(
             std::chrono::nanoseconds(g_offset_ns.load()));
}

void SleepFor(std::chrono::milliseconds duration) {
  if (duration.count() <= 0) {
    std::this_thread::yield();
    return;
  }
  if (g_manual.load()) {
    g_offset_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count();
    // Gives other threads a chance to run, as a real sleep would.
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(duration);
}

void SetManual(bool manual) { g_manual = manual; }
bool IsManual() { return g_manual.load(); }

// Has no effect outside manual mode.
void Advance(std::chrono::milliseconds duration) {
  if (g_manual.load()) g_offset_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count();
}

}  // namespace platform::clock

void Sleep(DWORD milliseconds) {
  // INFINITE is cut to 0x7FFFFFFF ms, about 24.8 days, so this sleep does end.
  platform::clock::SleepFor(std::chrono::milliseconds(milliseconds == INFINITE ? 0x7FFFFFFF : milliseconds));
}

BOOL SwitchToThread() { return sched_yield() == 0 ? TRUE : FALSE; }

ULONGLONG GetTickCount64() {
  return static_cast<ULONGLONG>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    platform::clock::SteadyNow().time_since_epoch())
                                    .count());
}

// Keeps the low 32 bits, so it wraps to 0 about every 49.7 days.
DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

void GetSystemTimeAsFileTime(LPFILETIME time) {
  if (!time) return;
  const auto since_epoch = platform::clock::WallNow().time_since_epoch();
  // FILETIME counts 100 ns ticks, hence the division: one second adds 10,000,000.
  const auto ticks =
      platform::kUnixEpochAsFileTime + std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() / 100;
  time->dwLowDateTime = static_cast<DWORD>(ticks);
  time->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
}
