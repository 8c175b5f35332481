// The host's wireless interfaces over nl80211 (libnl's generic netlink): each interface's index,
// name and, for a connected station, its SSID. Blocking for at most a couple of seconds; any
// thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform::wlan {

struct HostInterface {
  int index = 0;
  std::string name;
  bool station = false;
  std::optional<std::string> ssid;  // set while connected
};

// Nothing when the kernel has no nl80211 family (no wireless stack).
std::optional<std::vector<HostInterface>> Nl80211Interfaces();

}  // namespace platform::wlan
