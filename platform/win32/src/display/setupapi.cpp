/*
 * Serves the SetupAPI calls that list display adapters and read their properties.
 * SetupDiGetClassDevsW takes a snapshot of the adapters, writes their driver keys to the registry
 * and returns a handle to the snapshot. SetupDiEnumDeviceInfo stores an adapter's index in the
 * caller's record, and SetupDiGetDeviceRegistryPropertyW uses that index to find it again. The
 * same index numbers the driver keys, so the snapshot's order ties the three together until
 * SetupDiDestroyDeviceInfoList closes the handle.
 */
#include <setupapi.h>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <cstring>

#include "win32/display_devices.h"
#include "win32/wide.h"

namespace {

const GUID kDisplayClass = {0x4D36E968, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
constexpr wchar_t kDisplayClassText[] = L"{4d36e968-e325-11ce-bfc1-08002be10318}";

class DeviceSet final : public platform::HandleObject {
 public:
  explicit DeviceSet(std::vector<platform::DisplayDevice> devices) : devices(std::move(devices)) {}
  // Const, so indexes handed out stay valid for the life of the set even if the machine's adapters
  // change.
  const std::vector<platform::DisplayDevice> devices;
};

// The index is padded to four digits, so adapter 3 gets the class GUID followed by \0003.
std::wstring DriverKey(DWORD index) { return fmt::format(L"{}\\{:04}", kDisplayClassText, index); }

// "6/2/2023" → "6-2-2023", the form of the registry's DriverDate.
std::wstring RegistryDate(const std::string& date) {
  std::wstring text = platform::Utf8ToWide(date);
  for (auto& c : text)
    if (c == L'/') c = L'-';
  return text;
}

void SetText(HKEY key, const wchar_t* name, const std::wstring& text) {
  // REG_SZ data is sized in bytes and includes the terminating NUL, hence the added one.
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

// Windows keeps each adapter's driver key from its installation on; here it is written when
// the adapters are enumerated.
void LayOutDriverKeys(const std::vector<platform::DisplayDevice>& devices) {
  for (DWORD i = 0; i < devices.size(); ++i) {
    // A skipped adapter leaves a gap in the numbering instead of shifting the others, so each key
    // still matches what SPDRP_DRIVER reports.
    if (!devices[i].has_driver) continue;
    const std::wstring path = L"SYSTEM\\CurrentControlSet\\Control\\Class\\" + DriverKey(i);
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
      continue;
    SetText(key, L"DriverDesc", platform::Utf8ToWide(devices[i].name));
    SetText(key, L"DriverVersion", platform::Utf8ToWide(devices[i].driver_version));
    SetText(key, L"DriverDate", RegistryDate(devices[i].driver_date));
    RegCloseKey(key);
  }
}

using platform::Fail;

}  // namespace

HDEVINFO SetupDiGetClassDevsW(const GUID* class_guid, PCWSTR, HWND, DWORD flags) {
  if (!class_guid && !(flags & DIGCF_ALLCLASSES)) return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  std::vector<platform::DisplayDevice> devices;
  // Another class gives an empty set with a valid handle, so the caller sees the end of the list
  // at index 0, not a failure here.
  if (!class_guid || std::memcmp(class_guid, &kDisplayClass, sizeof(GUID)) == 0) devices = platform::DisplayDevices();
  LayOutDriverKeys(devices);
  SetLastError(ERROR_SUCCESS);
  return platform::RegisterHandle(std::make_shared<DeviceSet>(std::move(devices)));
}

BOOL SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, PSP_DEVINFO_DATA data) {
  const auto devices = platform::LookupHandleAs<DeviceSet>(set);
  if (!devices) return Fail(ERROR_INVALID_HANDLE);
  if (!data || data->cbSize != sizeof(SP_DEVINFO_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
  if (index >= devices->devices.size()) return Fail(ERROR_NO_MORE_ITEMS);
  data->ClassGuid = kDisplayClass;
  data->DevInst = index + 1;
  // Carries the index back to the property call, so the caller must pass the record on unchanged.
  data->Reserved = index;
  return TRUE;
}

BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO set, PSP_DEVINFO_DATA data, DWORD property, PDWORD reg_type,
                                       PBYTE buffer, DWORD buffer_size, PDWORD required) {
  const auto devices = platform::LookupHandleAs<DeviceSet>(set);
  if (!devices) return Fail(ERROR_INVALID_HANDLE);
  // The index comes from the caller's memory, so it is checked against this set before use.
  if (!data || data->cbSize != sizeof(SP_DEVINFO_DATA) || data->Reserved >= devices->devices.size())
    return Fail(ERROR_INVALID_PARAMETER);
  const auto index = static_cast<DWORD>(data->Reserved);
  const auto& device = devices->devices[index];
  std::wstring text;
  switch (property) {
    case SPDRP_DEVICEDESC: text = platform::Utf8ToWide(device.name); break;
    case SPDRP_MFG: text = platform::Utf8ToWide(device.manufacturer); break;
    case SPDRP_DRIVER:
      // No driver key was written for this adapter, so there is none to name.
      if (!device.has_driver) return Fail(ERROR_INVALID_DATA);
      text = DriverKey(index);
      break;
    default: return Fail(ERROR_INVALID_DATA);
  }
  const auto size = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
  // Size and type are reported before the buffer is checked, so a first call with a null buffer
  // learns how much to allocate. "Intel" needs 6 characters, or 24 bytes where wchar_t is 4.
  if (required) *required = size;
  if (reg_type) *reg_type = REG_SZ;
  if (!buffer || buffer_size < size) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(buffer, text.c_str(), size);
  return TRUE;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) {
  // Confirms the handle's kind first, so that a handle to some other object is not closed by
  // mistake.
  if (!platform::LookupHandleAs<DeviceSet>(set)) return Fail(ERROR_INVALID_HANDLE);
  return CloseHandle(set);
}
