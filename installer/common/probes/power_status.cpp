/*
 * Translates the system's power report into a PowerStatus, with defaults for values the system
 * does not know.
 */
#include "common/probes/power_status.h"

#include <windows.h>

namespace {

constexpr DWORD kUnknownTime = 0xFFFFFFFF;
constexpr BYTE kNoSystemBattery = 128;

double Seconds(DWORD time) { return time == kUnknownTime ? -1.0 : static_cast<double>(time); }

}  // namespace

void GetPowerStatus(PowerStatus& status) {
  SYSTEM_POWER_STATUS system{};
  if (!GetSystemPowerStatus(&system)) {
    // On failure the report reads as full and on mains; the fields not set here keep the caller's
    // values.
    status.on_ac = true;
    status.power_saver = false;
    status.battery_fraction = 1.0;
    status.seconds_left = 0.0;
    return;
  }
  status.battery_fraction = system.BatteryLifePercent == 255 ? 1.0 : system.BatteryLifePercent / 100.0;
  status.power_saver = system.Reserved1 != 0;  // SystemStatusFlag: battery saver on
  status.ac_line_status = system.ACLineStatus;
  // The flag value 255 (unknown) contains this bit too, so it reads as no battery.
  status.has_battery = (system.BatteryFlag & kNoSystemBattery) == 0;
  // Only 0 means battery power; 255 (unknown) counts as mains.
  status.on_ac = system.ACLineStatus != 0;
  if (system.ACLineStatus == 0) status.seconds_left = Seconds(system.BatteryLifeTime);
  else if (status.battery_fraction != 1.0) status.seconds_left = Seconds(system.BatteryFullLifeTime);
  else status.seconds_left = 0.0;
}
