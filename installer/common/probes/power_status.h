// The battery and mains state for the report parameters "laptop" and "ac_status". The owner
// builds a PowerStatus with its initial values and GetPowerStatus fills what the system says.
// No shared state; any thread.
#pragma once

#include <cstdint>

struct PowerStatus {
  bool on_ac = true;
  bool power_saver = false;
  double battery_fraction = 1.0;
  double seconds_left = 0.0;  // -1 when the system cannot tell
  std::int32_t ac_line_status = 255;
  std::int32_t power_strategy = 0;
  bool has_battery = false;
};

void GetPowerStatus(PowerStatus& status);
