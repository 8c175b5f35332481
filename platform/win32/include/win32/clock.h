// The one clock that behaviour with waits and time-outs goes through, so tests can drive it.
// In manual mode (SetManual, or PLATFORM_MANUAL_CLOCK=1 in the environment at start) a sleep
// returns at once and moves the clock forward by its length, so "15 attempts, 2 s apart" runs
// in microseconds while the code still sees 28 s pass. Thread-safe.
#pragma once

#include <chrono>

#include "win32/base.h"

namespace platform::clock {

std::chrono::steady_clock::time_point SteadyNow();
std::chrono::system_clock::time_point WallNow();
void SleepFor(std::chrono::milliseconds duration);

void SetManual(bool manual);
bool IsManual();
// Moves the clock forward (manual mode only).
void Advance(std::chrono::milliseconds duration);

}  // namespace platform::clock

void Sleep(DWORD milliseconds);
// Gives the rest of the thread's time slice to another ready thread; TRUE when one ran.
BOOL SwitchToThread();
DWORD GetTickCount();
ULONGLONG GetTickCount64();
// The wall clock (UTC) in 100 ns units since 1601, as the test clock sees it.
void GetSystemTimeAsFileTime(LPFILETIME time);
