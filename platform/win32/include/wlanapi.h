// Native Wi-Fi as the installer calls it: a client handle, the wireless interfaces with their
// state, and an interface's current connection (its SSID). The interfaces come from
// platform::wlan (the machine description's "wlan" object, else the host's nl80211). Memory the
// calls hand out is freed with WlanFreeMemory; the handle is closed with WlanCloseHandle.
// Thread-safe.
#pragma once

#include <windows.h>

enum WLAN_INTERFACE_STATE {
  wlan_interface_state_not_ready = 0,
  wlan_interface_state_connected = 1,
  wlan_interface_state_ad_hoc_network_formed = 2,
  wlan_interface_state_disconnecting = 3,
  wlan_interface_state_disconnected = 4,
  wlan_interface_state_associating = 5,
  wlan_interface_state_discovering = 6,
  wlan_interface_state_authenticating = 7,
};

struct WLAN_INTERFACE_INFO {
  GUID InterfaceGuid;
  WCHAR strInterfaceDescription[256];
  WLAN_INTERFACE_STATE isState;
};
using PWLAN_INTERFACE_INFO = WLAN_INTERFACE_INFO*;

struct WLAN_INTERFACE_INFO_LIST {
  DWORD dwNumberOfItems;
  DWORD dwIndex;
  WLAN_INTERFACE_INFO InterfaceInfo[1];
};
using PWLAN_INTERFACE_INFO_LIST = WLAN_INTERFACE_INFO_LIST*;

enum WLAN_INTF_OPCODE {
  wlan_intf_opcode_autoconf_enabled = 1,
  wlan_intf_opcode_bss_type = 5,
  wlan_intf_opcode_interface_state = 6,
  wlan_intf_opcode_current_connection = 7,
};

enum WLAN_OPCODE_VALUE_TYPE {
  wlan_opcode_value_type_query_only = 0,
  wlan_opcode_value_type_set_by_group_policy = 1,
  wlan_opcode_value_type_set_by_user = 2,
  wlan_opcode_value_type_invalid = 3,
};
using PWLAN_OPCODE_VALUE_TYPE = WLAN_OPCODE_VALUE_TYPE*;

enum WLAN_CONNECTION_MODE { wlan_connection_mode_profile = 0, wlan_connection_mode_discovery_unsecure = 3 };
enum DOT11_BSS_TYPE { dot11_BSS_type_infrastructure = 1, dot11_BSS_type_independent = 2, dot11_BSS_type_any = 3 };

inline constexpr ULONG DOT11_SSID_MAX_LENGTH = 32;
struct DOT11_SSID {
  ULONG uSSIDLength;
  UCHAR ucSSID[DOT11_SSID_MAX_LENGTH];
};

struct WLAN_ASSOCIATION_ATTRIBUTES {
  DOT11_SSID dot11Ssid;
  DOT11_BSS_TYPE dot11BssType;
  UCHAR dot11Bssid[6];
  DWORD dot11PhyType;
  ULONG uDot11PhyIndex;
  ULONG wlanSignalQuality;
  ULONG ulRxRate;
  ULONG ulTxRate;
};

struct WLAN_SECURITY_ATTRIBUTES {
  BOOL bSecurityEnabled;
  BOOL bOneXEnabled;
  DWORD dot11AuthAlgorithm;
  DWORD dot11CipherAlgorithm;
};

struct WLAN_CONNECTION_ATTRIBUTES {
  WLAN_INTERFACE_STATE isState;
  WLAN_CONNECTION_MODE wlanConnectionMode;
  WCHAR strProfileName[256];
  WLAN_ASSOCIATION_ATTRIBUTES wlanAssociationAttributes;
  WLAN_SECURITY_ATTRIBUTES wlanSecurityAttributes;
};
using PWLAN_CONNECTION_ATTRIBUTES = WLAN_CONNECTION_ATTRIBUTES*;


// Client versions 1 and 2; ERROR_SERVICE_NOT_ACTIVE when the machine has no WLAN service.
DWORD WlanOpenHandle(DWORD client_version, PVOID reserved, PDWORD negotiated_version, PHANDLE client);
DWORD WlanCloseHandle(HANDLE client, PVOID reserved);
DWORD WlanEnumInterfaces(HANDLE client, PVOID reserved, PWLAN_INTERFACE_INFO_LIST* list);
// Only wlan_intf_opcode_current_connection; ERROR_INVALID_STATE when not connected.
DWORD WlanQueryInterface(HANDLE client, const GUID* interface_guid, WLAN_INTF_OPCODE opcode, PVOID reserved,
                         PDWORD data_size, PVOID* data, PWLAN_OPCODE_VALUE_TYPE value_type);
void WlanFreeMemory(PVOID memory);
