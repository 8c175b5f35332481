// SetupAPI's device enumeration as the installer uses it: the present devices of one setup
// class (only the display class has devices here, from platform::DisplayDevices), their
// description and driver key, and the driver keys under
// HKLM\SYSTEM\CurrentControlSet\Control\Class\{class}\NNNN (DriverDesc, DriverVersion,
// DriverDate "M-D-YYYY"), which the enumeration lays out as Windows keeps them. A device set is
// a handle owned by the caller (SetupDiDestroyDeviceInfoList). Thread-safe.
#pragma once

#include <windows.h>

using HDEVINFO = HANDLE;

struct SP_DEVINFO_DATA {
  DWORD cbSize;
  GUID ClassGuid;
  DWORD DevInst;
  ULONG_PTR Reserved;
};
using PSP_DEVINFO_DATA = SP_DEVINFO_DATA*;

inline constexpr DWORD DIGCF_DEFAULT = 0x1;
inline constexpr DWORD DIGCF_PRESENT = 0x2;
inline constexpr DWORD DIGCF_ALLCLASSES = 0x4;

inline constexpr DWORD SPDRP_DEVICEDESC = 0x0;
inline constexpr DWORD SPDRP_DRIVER = 0x9;
inline constexpr DWORD SPDRP_MFG = 0xB;

HDEVINFO SetupDiGetClassDevsW(const GUID* class_guid, PCWSTR enumerator, HWND parent, DWORD flags);
// FALSE with ERROR_NO_MORE_ITEMS past the last device.
BOOL SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, PSP_DEVINFO_DATA data);
// REG_SZ data in bytes (wchar_t each); ERROR_INSUFFICIENT_BUFFER with `required` when it does
// not fit; ERROR_INVALID_DATA for a property the device does not have.
BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO set, PSP_DEVINFO_DATA data, DWORD property, PDWORD reg_type,
                                       PBYTE buffer, DWORD buffer_size, PDWORD required);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set);
