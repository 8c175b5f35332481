// Native Wi-Fi over platform::wlan.
#include <wlanapi.h>

#include <cstdlib>
#include <cstring>

#include "wlan_source.h"

namespace {

// Carries no state: its type alone lets IsClient tell a client handle from the other objects in
// the handle table.
class WlanClient final : public platform::HandleObject {};

bool IsClient(HANDLE handle) { return platform::LookupHandleAs<WlanClient>(handle) != nullptr; }

template <typename T>
T* Allocate(std::size_t bytes) {
  // calloc pairs with the free in WlanFreeMemory. Its zero fill also matters: callers leave fields
  // unset and copy strings without writing a terminator.
  return static_cast<T*>(std::calloc(1, bytes));
}

}  // namespace

DWORD WlanOpenHandle(DWORD client_version, PVOID reserved, PDWORD negotiated_version, PHANDLE client) {
  if (reserved || !negotiated_version || !client || client_version < 1 || client_version > 2)
    return ERROR_INVALID_PARAMETER;
  // Checked before anything is written, so a failed open registers no handle and leaves both
  // outputs untouched.
  if (const DWORD error = platform::wlan::ServiceState()) return error;
  *negotiated_version = client_version;
  *client = platform::RegisterHandle(std::make_shared<WlanClient>());
  return ERROR_SUCCESS;
}

DWORD WlanCloseHandle(HANDLE client, PVOID reserved) {
  // A non-null `reserved` is reported as a bad handle here, whereas the calls below report it as a
  // bad parameter.
  if (reserved || !IsClient(client)) return ERROR_INVALID_HANDLE;
  CloseHandle(client);
  return ERROR_SUCCESS;
}

DWORD WlanEnumInterfaces(HANDLE client, PVOID reserved, PWLAN_INTERFACE_INFO_LIST* list) {
  if (reserved || !list) return ERROR_INVALID_PARAMETER;
  if (!IsClient(client)) return ERROR_INVALID_HANDLE;
  std::vector<platform::wlan::Interface> interfaces;
  if (const DWORD error = platform::wlan::Interfaces(interfaces)) return error;
  // The list ends in an array declared with one element, so the size is the array's offset plus
  // the entries: three interfaces take the offset and three entries. An empty list still gets room
  // for one.
  const std::size_t bytes = offsetof(WLAN_INTERFACE_INFO_LIST, InterfaceInfo) +
                            std::max<std::size_t>(interfaces.size(), 1) * sizeof(WLAN_INTERFACE_INFO);
  auto* result = Allocate<WLAN_INTERFACE_INFO_LIST>(bytes);
  if (!result) return ERROR_NOT_ENOUGH_MEMORY;
  result->dwNumberOfItems = static_cast<DWORD>(interfaces.size());
  for (std::size_t i = 0; i < interfaces.size(); ++i) {
    auto& info = result->InterfaceInfo[i];
    info.InterfaceGuid = interfaces[i].guid;
    // The field holds 256 characters; copying at most 255 leaves the last one zero from the
    // allocation, so a longer description is cut but still terminated.
    const auto length = std::min<std::size_t>(interfaces[i].description.size(), 255);
    std::memcpy(info.strInterfaceDescription, interfaces[i].description.data(), length * sizeof(WCHAR));
    info.isState = static_cast<WLAN_INTERFACE_STATE>(interfaces[i].state);
  }
  *list = result;
  return ERROR_SUCCESS;
}

DWORD WlanQueryInterface(HANDLE client, const GUID* interface_guid, WLAN_INTF_OPCODE opcode, PVOID reserved,
                         PDWORD data_size, PVOID* data, PWLAN_OPCODE_VALUE_TYPE value_type) {
  if (reserved || !interface_guid || !data_size || !data) return ERROR_INVALID_PARAMETER;
  if (!IsClient(client)) return ERROR_INVALID_HANDLE;
  if (opcode != wlan_intf_opcode_current_connection) return ERROR_NOT_SUPPORTED;
  std::vector<platform::wlan::Interface> interfaces;
  // The interfaces are read afresh, so a GUID from an earlier enumeration gives ERROR_NOT_FOUND
  // once its interface is gone.
  if (const DWORD error = platform::wlan::Interfaces(interfaces)) return error;
  for (const auto& item : interfaces) {
    if (std::memcmp(&item.guid, interface_guid, sizeof(GUID)) != 0) continue;
    // Comes before the state check, so an interface can be listed as connected and still fail this
    // query with its described error.
    if (item.query_error) return item.query_error;
    if (item.state != wlan_interface_state_connected) return ERROR_INVALID_STATE;
    auto* attributes = Allocate<WLAN_CONNECTION_ATTRIBUTES>(sizeof(WLAN_CONNECTION_ATTRIBUTES));
    if (!attributes) return ERROR_NOT_ENOUGH_MEMORY;
    attributes->isState = wlan_interface_state_connected;
    attributes->wlanConnectionMode = wlan_connection_mode_profile;
    auto& ssid = attributes->wlanAssociationAttributes.dot11Ssid;
    // The SSID is raw bytes with a length, not terminated text, and the length is capped to what
    // ucSSID holds.
    ssid.uSSIDLength = static_cast<ULONG>(std::min<std::size_t>(item.ssid.size(), DOT11_SSID_MAX_LENGTH));
    std::memcpy(ssid.ucSSID, item.ssid.data(), ssid.uSSIDLength);
    attributes->wlanAssociationAttributes.dot11BssType = dot11_BSS_type_infrastructure;
    *data_size = sizeof(WLAN_CONNECTION_ATTRIBUTES);
    *data = attributes;
    if (value_type) *value_type = wlan_opcode_value_type_query_only;
    return ERROR_SUCCESS;
  }
  return ERROR_NOT_FOUND;
}

// Frees the blocks that WlanEnumInterfaces and WlanQueryInterface hand to the caller; null does
// nothing.
void WlanFreeMemory(PVOID memory) { std::free(memory); }
