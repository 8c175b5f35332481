// Where the Native Wi-Fi stand-in gets its interfaces: the machine description's "wlan" object
//   "wlan": {"service": false}                       WlanOpenHandle fails (no WLAN service)
//   "wlan": {"enum_error": 5, "interfaces": [{"description": "Wi-Fi 6 AX201", "state": 1,
//            "ssid": "Home", "ssid_hex": "c8e9", "query_error": 5}]}
// ("ssid_hex" gives raw SSID bytes; "state" is a WLAN_INTERFACE_STATE), else the host's nl80211
// station interfaces (no nl80211 family: no WLAN service). Stateless; any thread.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace platform::wlan {

struct Interface {
  GUID guid{};
  std::wstring description;
  DWORD state = 4;            // disconnected
  std::string ssid;           // raw bytes, at most 32
  DWORD query_error = 0;      // what a current-connection query fails with
};

// ERROR_SUCCESS, or ERROR_SERVICE_NOT_ACTIVE when the machine has no WLAN service.
DWORD ServiceState();
// The interfaces, or the error that the enumeration fails with.
DWORD Interfaces(std::vector<Interface>& interfaces);

}  // namespace platform::wlan
