// The name (SSID) of the wireless network the machine is connected to, through Native Wi-Fi:
// WifiSsid returns a record that owns the client handle and the memory it obtained (released
// with the record); WifiSsidParam is the report parameter "wifi", asked at every event. Each
// call opens its own client handle; any thread.
#pragma once

#include <windows.h>
#include <wlanapi.h>

#include <string>

class WifiSsidResult final {
 public:
  WifiSsidResult() = default;
  ~WifiSsidResult();
  WifiSsidResult(WifiSsidResult&& other) noexcept;
  WifiSsidResult& operator=(WifiSsidResult&&) = delete;
  WifiSsidResult(const WifiSsidResult&) = delete;
  WifiSsidResult& operator=(const WifiSsidResult&) = delete;

  std::string ssid;  // UTF-8; empty when there is none
  HANDLE client = nullptr;
  PWLAN_CONNECTION_ATTRIBUTES connection = nullptr;
  PWLAN_INTERFACE_INFO_LIST interfaces = nullptr;
};

// Of several connected interfaces, the last one's network counts.
WifiSsidResult WifiSsid();
std::string WifiSsidParam();
