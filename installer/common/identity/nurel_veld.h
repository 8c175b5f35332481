// nurel_veld::NurelVeld: the two device identifiers the installer hands out, chosen by the SDK
// channel: the device identifier (the Nurel identifier, empty until the identifier library has
// answered) and the GUID (the analytics machine identifier). With the Halvex channel isVeld is
// false. Static operations; any thread. The first call logs the channel choice once.
#pragma once

#include <string>

namespace nurel_veld {

class NurelVeld final {
 public:
  NurelVeld() = delete;

  static bool isVeld();
  // The Nurel identifier; waits for the library at most a short bound (empty when it is late,
  // missing or failing).
  static std::string GetDeviceId();
  // The 32-character machine identifier.
  static std::string GetGuid();
};

}  // namespace nurel_veld
