// Absolute CLOCK_MONOTONIC deadlines for kernel waits with a time-out in milliseconds. Waits on
// kernel objects block in the kernel until a real deadline; they do not follow the test clock.
#pragma once

#include <ctime>

#include "win32/base.h"

namespace platform::kernel {

timespec MonotonicDeadlineAfter(DWORD milliseconds);
bool MonotonicDeadlinePassed(const timespec& deadline);

}  // namespace platform::kernel
