// The IP Helper's adapter list (GetAdaptersInfo) and NetBIOS (Netbios), as the machine-GUID code
// reads them. Adapters come from the machine description's "network_adapters" list when it has
// one ({"name", "description", "mac": 12 hex digits, "type"}), else from the host's
// /sys/class/net (loopback left out; type 71 for wireless, 6 otherwise). NetBIOS is absent: every
// command fails with NRC_ILLCMD. Structures are laid out as Windows lays them out. Thread-safe.
#pragma once

#include "win32/base.h"

using UCHAR = unsigned char;
using PUCHAR = UCHAR*;

inline constexpr UINT MAX_ADAPTER_NAME_LENGTH = 256;
inline constexpr UINT MAX_ADAPTER_DESCRIPTION_LENGTH = 128;
inline constexpr UINT MAX_ADAPTER_ADDRESS_LENGTH = 8;
inline constexpr UINT MIB_IF_TYPE_ETHERNET = 6;
inline constexpr UINT MIB_IF_TYPE_PPP = 23;
inline constexpr UINT IF_TYPE_IEEE80211 = 71;
inline constexpr DWORD ERROR_NO_DATA = 232;

struct IP_ADDRESS_STRING {
  char String[16];
};
using IP_MASK_STRING = IP_ADDRESS_STRING;

struct IP_ADDR_STRING {
  IP_ADDR_STRING* Next;
  IP_ADDRESS_STRING IpAddress;
  IP_MASK_STRING IpMask;
  DWORD Context;
};

struct IP_ADAPTER_INFO {
  IP_ADAPTER_INFO* Next;
  DWORD ComboIndex;
  char AdapterName[MAX_ADAPTER_NAME_LENGTH + 4];
  char Description[MAX_ADAPTER_DESCRIPTION_LENGTH + 4];
  UINT AddressLength;
  BYTE Address[MAX_ADAPTER_ADDRESS_LENGTH];
  DWORD Index;
  UINT Type;
  UINT DhcpEnabled;
  IP_ADDR_STRING* CurrentIpAddress;
  IP_ADDR_STRING IpAddressList;
  IP_ADDR_STRING GatewayList;
  IP_ADDR_STRING DhcpServer;
  BOOL HaveWins;
  IP_ADDR_STRING PrimaryWinsServer;
  IP_ADDR_STRING SecondaryWinsServer;
  std::int64_t LeaseObtained;
  std::int64_t LeaseExpires;
};
using PIP_ADAPTER_INFO = IP_ADAPTER_INFO*;

// ERROR_BUFFER_OVERFLOW (with the needed size) when the list does not fit, ERROR_NO_DATA when
// there is no adapter.
DWORD GetAdaptersInfo(PIP_ADAPTER_INFO adapter_info, PULONG size);

// NetBIOS control block; only what the callers fill.
inline constexpr UCHAR NCBENUM = 0x37;
inline constexpr UCHAR NCBRESET = 0x32;
inline constexpr UCHAR NCBASTAT = 0x33;
inline constexpr UCHAR NRC_GOODRET = 0x00;
inline constexpr UCHAR NRC_ILLCMD = 0x03;

struct NCB {
  UCHAR ncb_command;
  UCHAR ncb_retcode;
  UCHAR ncb_lsn;
  UCHAR ncb_num;
  PUCHAR ncb_buffer;
  WORD ncb_length;
  UCHAR ncb_callname[16];
  UCHAR ncb_name[16];
  UCHAR ncb_rto;
  UCHAR ncb_sto;
  void* ncb_post;
  UCHAR ncb_lana_num;
  UCHAR ncb_cmd_cplt;
  UCHAR ncb_reserve[18];
  HANDLE ncb_event;
};
using PNCB = NCB*;

UCHAR Netbios(PNCB ncb);
