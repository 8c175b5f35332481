// The compiler intrinsics Windows code calls (__cpuid, __cpuidex).
#pragma once

#include "win32/sysinfo.h"
