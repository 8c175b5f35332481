// The Win32 interface as the installer sees it. Each stand-in has its own header under win32/.
#pragma once

#include "win32/base.h"
#include "win32/clock.h"
