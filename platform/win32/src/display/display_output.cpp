/*
 * Enumerates display outputs by treating each adapter from DisplayDevices as one output attached
 * to the desktop. EnumDisplayDevicesW first checks the request, then fetches the output, then
 * fills the caller's structure, so a failed call leaves that structure untouched. The helpers set
 * the last error before they return false.
 */
#include "win32/display_output.h"

#include <string>

#include "win32/display_devices.h"
#include "win32/wide.h"

namespace {

// Copies `text` into a fixed field, cut to fit, always NUL-terminated.
template <std::size_t N>
void Fill(WCHAR (&field)[N], const std::wstring& text) {
  // One place is kept for the NUL: a field of 32 takes at most 31 characters.
  const std::size_t length = text.size() < N - 1 ? text.size() : N - 1;
  text.copy(field, length);
  field[length] = L'\0';
}

// The output at `index` as wide texts; false past the last one.
bool Output(DWORD index, std::wstring& name, std::wstring& adapter, DWORD& flags) {
  const auto adapters = platform::DisplayDevices();
  if (index >= adapters.size()) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return false;
  }
  // Names count from 1 while the index counts from 0, so index 0 is DISPLAY1, which is also the
  // primary one.
  name = L"\\\\.\\DISPLAY" + std::to_wstring(index + 1);
  adapter = platform::Utf8ToWide(adapters[index].name);
  flags = DISPLAY_DEVICE_ATTACHED_TO_DESKTOP | (index == 0 ? DISPLAY_DEVICE_PRIMARY_DEVICE : 0);
  return true;
}

bool ValidRequest(bool device_given, const DISPLAY_DEVICEW* display_device) {
  if (!display_device || display_device->cb != sizeof(DISPLAY_DEVICEW)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // A named device asks for its monitors; none are listed, so that enumeration ends at once.
  if (device_given) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return false;
  }
  return true;
}

}  // namespace

BOOL EnumDisplayDevicesW(LPCWSTR device, DWORD device_index, PDISPLAY_DEVICEW display_device, DWORD) {
  if (!ValidRequest(device != nullptr, display_device)) return FALSE;
  std::wstring name, adapter;
  DWORD flags = 0;
  if (!Output(device_index, name, adapter, flags)) return FALSE;
  Fill(display_device->DeviceName, name);
  Fill(display_device->DeviceString, adapter);
  display_device->StateFlags = flags;
  display_device->DeviceID[0] = L'\0';
  display_device->DeviceKey[0] = L'\0';
  return TRUE;
}
