// The system power status: mains, battery flags and charge, battery saver and battery times.
// From the machine description when it says, else from the host's /sys/class/power_supply
// (a machine without any supply reports a desktop on mains, as Windows does):
//   "power": {"ac_line_status": 0, "battery_flag": 8, "battery_life_percent": 80,
//             "system_status_flag": 0, "battery_life_time": 5400,
//             "battery_full_life_time": 4294967295}     missing members: a desktop on mains
//   "power": {"fail": true}                               the call fails
// Stateless; any thread.
#pragma once

#include "win32/base.h"

struct SYSTEM_POWER_STATUS {
  BYTE ACLineStatus;        // 0 offline, 1 online, 255 unknown
  BYTE BatteryFlag;         // 1 high, 2 low, 4 critical, 8 charging, 128 no system battery, 255 unknown
  BYTE BatteryLifePercent;  // 0 to 100, 255 unknown
  BYTE Reserved1;           // "SystemStatusFlag" in newer headers: 1 while battery saver is on
  DWORD BatteryLifeTime;    // seconds left, 0xFFFFFFFF unknown
  DWORD BatteryFullLifeTime;
};
using LPSYSTEM_POWER_STATUS = SYSTEM_POWER_STATUS*;

BOOL GetSystemPowerStatus(LPSYSTEM_POWER_STATUS status);
