// EnumDisplayDevicesW: the display outputs of the stand-in machine, one per display adapter of
// display_devices.h (each adapter drives one output here), named "\\.\DISPLAY1", "\\.\DISPLAY2",
// ... with the adapter's name as DeviceString; the first is the primary one and every one is
// attached to the desktop. Only the outputs are listed (a device name other than null finds
// no monitors). Thread-safe.
#pragma once

#include "win32/base.h"

struct DISPLAY_DEVICEW {
  DWORD cb;
  WCHAR DeviceName[32];
  WCHAR DeviceString[128];
  DWORD StateFlags;
  WCHAR DeviceID[128];
  WCHAR DeviceKey[128];
};
using PDISPLAY_DEVICEW = DISPLAY_DEVICEW*;

inline constexpr DWORD DISPLAY_DEVICE_ATTACHED_TO_DESKTOP = 0x00000001;
inline constexpr DWORD DISPLAY_DEVICE_PRIMARY_DEVICE = 0x00000004;
inline constexpr DWORD EDD_GET_DEVICE_INTERFACE_NAME = 0x00000001;

// FALSE past the last output, or when `display_device->cb` is not the structure's size.
BOOL EnumDisplayDevicesW(LPCWSTR device, DWORD device_index, PDISPLAY_DEVICEW display_device, DWORD flags);
