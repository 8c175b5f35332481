/*
 * Reads the name of the connected wireless network through the WLAN API. WifiSsid collects the
 * client handle and the API's memory blocks in a WifiSsidResult, whose destructor releases them on
 * every return path; on failure the name stays empty.
 */
#include "common/probes/wifi_helper.h"

#include "common/base/logger.h"
#include "common/base/text_util.h"

// Each member is null until acquired, so a partly filled result releases just what it holds.
WifiSsidResult::~WifiSsidResult() {
  if (client) WlanCloseHandle(client, nullptr);
  if (connection) WlanFreeMemory(connection);
  if (interfaces) WlanFreeMemory(interfaces);
}

// The source's pointers are cleared so that only the new object releases them.
WifiSsidResult::WifiSsidResult(WifiSsidResult&& other) noexcept
    : ssid(std::move(other.ssid)), client(other.client), connection(other.connection), interfaces(other.interfaces) {
  other.client = nullptr;
  other.connection = nullptr;
  other.interfaces = nullptr;
}

WifiSsidResult WifiSsid() {
  WifiSsidResult result;
  DWORD negotiated = 0;
  // Version 2 is the client version for Windows Vista and later.
  if (const DWORD error = WlanOpenHandle(2, nullptr, &negotiated, &result.client)) {
    result.client = nullptr;
    LOG("WlanOpenHandle failed with error: {}", error);
    return result;
  }
  if (const DWORD error = WlanEnumInterfaces(result.client, nullptr, &result.interfaces)) {
    result.interfaces = nullptr;
    LOG("WlanEnumInterfaces failed with error: {}", error);
    return result;
  }
  for (DWORD i = 0; i < result.interfaces->dwNumberOfItems; ++i) {
    const WLAN_INTERFACE_INFO& info = result.interfaces->InterfaceInfo[i];
    // Only a connected interface has a current connection to query.
    if (info.isState != wlan_interface_state_connected) continue;
    DWORD size = 0;
    PVOID data = nullptr;
    WLAN_OPCODE_VALUE_TYPE type = wlan_opcode_value_type_invalid;
    if (const DWORD error = WlanQueryInterface(result.client, &info.InterfaceGuid, wlan_intf_opcode_current_connection,
                                               nullptr, &size, &data, &type)) {
      LOG("WlanQueryInterface failed with error: {}", error);
      continue;
    }
    // With several connected interfaces the last one successfully queried wins, so the block of
    // the one before is freed here.
    if (result.connection) WlanFreeMemory(result.connection);
    result.connection = static_cast<PWLAN_CONNECTION_ATTRIBUTES>(data);
    const DOT11_SSID& ssid = result.connection->wlanAssociationAttributes.dot11Ssid;
    // The name is a counted byte array without a NUL; the cap keeps the read within its 32 bytes.
    const ULONG length = ssid.uSSIDLength < DOT11_SSID_MAX_LENGTH ? ssid.uSSIDLength : DOT11_SSID_MAX_LENGTH;
    // Through UTF-16 and back: bytes that are not UTF-8 become the replacement character.
    result.ssid = WideToUtf8(Utf8ToWide(std::string_view(reinterpret_cast<const char*>(ssid.ucSSID), length)));
  }
  return result;
}

// The temporary result releases its handle and memory once the name has been taken out.
std::string WifiSsidParam() { return WifiSsid().ssid; }
