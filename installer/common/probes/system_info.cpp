/*
 * Gathers the machine's description from the registry, WMI, SetupAPI and the product's own
 * records. Collect calls the other functions and pairs each text with its label; a value that
 * cannot be had becomes an empty text, so the list keeps its length and order. The display
 * adapters pass from EnumDisplayAdapters through FormatGpuEntry into the single text of
 * GetGpuModels.
 */
#include "common/probes/system_info.h"

#include <windows.h>
#include <setupapi.h>
#include <wbemidl.h>

#include <fmt/xchar.h>

#include <cstdint>
#include <limits>

#include "common/probes/graphic_info_detector.h"
#include "common/config/multi_inst.h"
#include "common/config/registry_helper.h"
#include "common/base/text_util.h"

namespace {

using RtlGetNtVersionNumbersFn = void (*)(DWORD*, DWORD*, DWORD*);

// The device setup class of display adapters.
const GUID kDisplayClass = {0x4D36E968, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

// Windows 11 still reports major version 10, so the build decides: 19045 gives "10", 22631 gives
// "11". Versions not listed give an empty name.
std::wstring WindowsName(DWORD major, DWORD minor, DWORD build) {
  if (major == 10) return build < 22000 ? L"10" : L"11";
  if (major == 6 && minor == 3) return L"8.1";
  if (major == 6 && minor == 2) return L"8";
  if (major == 6 && minor == 1) return L"7";
  return L"";
}

// A text property of a device, or nothing.
std::optional<std::wstring> DeviceText(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
  // The buffer is zeroed and the call is told it is one character shorter, so the text ends in a
  // NUL even if the stored value has none. A longer property fails and gives nothing.
  BYTE buffer[4096] = {};
  if (!SetupDiGetDeviceRegistryPropertyW(set, &device, property, nullptr, buffer, sizeof buffer - sizeof(wchar_t),
                                         nullptr))
    return std::nullopt;
  return std::wstring(reinterpret_cast<const wchar_t*>(buffer));
}

// Releases a COM interface pointer at scope end.
template <typename T>
struct Released {
  // Handed to COM calls as their out parameter. Locals are destroyed in reverse order, so in
  // WmiQueryProperty the object and the enumerator go before the services and the locator.
  T* pointer = nullptr;
  ~Released() {
    if (pointer) pointer->Release();
  }
};

}  // namespace

namespace system_info {

std::wstring GetOsDescription() {
  DWORD major = 0, minor = 0, build = 0;
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  // This export reports the real version whatever the program's manifest declares. If it is
  // missing, the numbers stay 0 and the name is empty.
  const auto version_numbers =
      ntdll ? reinterpret_cast<RtlGetNtVersionNumbersFn>(GetProcAddress(ntdll, "RtlGetNtVersionNumbers")) : nullptr;
  if (version_numbers) version_numbers(&major, &minor, &build);
  // The high bits carry build flags: 0xF0004A65 becomes 0x4A65, which is 19045.
  build &= 0xFFFF;
  std::wstring text = L"Microsoft Windows " + WindowsName(major, minor, build);
  SYSTEM_INFO system{};
  // The native variant reports the machine's architecture even to a 32-bit process on 64-bit
  // Windows. Other architectures get no suffix.
  GetNativeSystemInfo(&system);
  if (system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64) text += L" 64位";
  else if (system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_INTEL) text += L" 32位";
  const std::wstring key = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  const std::wstring display_version = registry::ReadString(HKEY_LOCAL_MACHINE, key, L"DisplayVersion", L"");
  // Older Windows 10 releases have no DisplayVersion, so ReleaseId stands in for it.
  return text + L" " +
         (display_version.empty() ? registry::ReadString(HKEY_LOCAL_MACHINE, key, L"ReleaseId", L"") : display_version);
}

std::optional<std::wstring> WmiQueryProperty(const std::wstring& query, const std::wstring& property) {
  // A thread already in a single-threaded apartment gets S_FALSE, which passes. One in the
  // multithreaded apartment gets an error, and so no value.
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return std::nullopt;
  Released<IWbemLocator> locator;
  if (FAILED(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                              reinterpret_cast<LPVOID*>(&locator.pointer))))
    return std::nullopt;
  BSTR name_space = SysAllocString(L"ROOT\\CIMV2");
  Released<IWbemServices> services;
  const HRESULT connected =
      locator.pointer->ConnectServer(name_space, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services.pointer);
  SysFreeString(name_space);
  // The proxy must allow impersonation for WMI to run the query as the caller. The test of the
  // connection comes first because services is null without it.
  if (FAILED(connected) ||
      FAILED(CoSetProxyBlanket(services.pointer, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                               RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE)))
    return std::nullopt;
  BSTR language = SysAllocString(L"WQL");
  BSTR text = SysAllocString(query.c_str());
  Released<IEnumWbemClassObject> results;
  const HRESULT ran = services.pointer->ExecQuery(language, text, WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY,
                                                  nullptr, &results.pointer);
  SysFreeString(language);
  SysFreeString(text);
  if (FAILED(ran)) return std::nullopt;
  Released<IWbemClassObject> object;
  ULONG returned = 0;
  // An empty result set is reported with a success code, so only the returned count reveals it.
  if (FAILED(results.pointer->Next(WBEM_INFINITE, 1, &object.pointer, &returned)) || returned == 0)
    return std::nullopt;
  VARIANT value;
  VariantInit(&value);
  std::optional<std::wstring> result;
  // Numbers, arrays and null values give nothing; the text is copied before VariantClear frees it.
  if (SUCCEEDED(object.pointer->Get(property.c_str(), 0, &value, nullptr, nullptr)) && value.vt == VT_BSTR &&
      value.bstrVal)
    result = std::wstring(value.bstrVal, SysStringLen(value.bstrVal));
  VariantClear(&value);
  return result;
}

std::vector<GpuAdapterInfo> EnumDisplayAdapters() {
  std::vector<GpuAdapterInfo> adapters;
  // DIGCF_PRESENT leaves out adapters that were once installed but are no longer there.
  HDEVINFO set = SetupDiGetClassDevsW(&kDisplayClass, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return adapters;
  SP_DEVINFO_DATA device{};
  // SetupAPI checks this size and rejects the structure without it.
  device.cbSize = sizeof device;
  for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &device); ++index) {
    GpuAdapterInfo adapter;
    adapter.description = DeviceText(set, device, SPDRP_DEVICEDESC).value_or(L"");
    // The property names the adapter's subkey below the Class key, where its driver date is kept.
    // Without it the adapter is still listed, with an empty date.
    if (const auto driver = DeviceText(set, device, SPDRP_DRIVER))
      adapter.driver_date = registry::ReadString(
          HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Class\\" + *driver, L"DriverDate", L"");
    adapters.push_back(std::move(adapter));
  }
  SetupDiDestroyDeviceInfoList(set);
  return adapters;
}

std::wstring FormatGpuEntry(const GpuAdapterInfo& adapter) {
  return adapter.description + L"(" + adapter.driver_date + L")";
}

std::wstring GetGpuModels() {
  std::wstring models;
  for (const auto& adapter : EnumDisplayAdapters()) {
    if (!models.empty()) models += L"\n";
    models += FormatGpuEntry(adapter);
  }
  return models;
}

std::wstring GetPerformanceModeText() {
  // The fallback lies outside 0 to 3, so a missing value and an unknown mode both end as the empty
  // text.
  constexpr std::uint64_t kAbsent = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t mode = registry::ReadQword(HKEY_CURRENT_USER, L"SOFTWARE\\Halvex\\Corvane\\Settings\\Common",
                                                 L"PerformanceMode", kAbsent);
  static const wchar_t* const kLabels[] = {L"高", L"中", L"低", L"自定义"};
  return mode < 4 ? kLabels[mode] : L"";
}

std::vector<std::pair<std::wstring, std::wstring>> Collect() {
  std::wstring memory;
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  // Available memory is rounded down and the total up: 7.9 GiB free of 15.8 GiB reads as 7GB and
  // 16GB, as part of the installed memory is often reserved.
  if (GlobalMemoryStatusEx(&status) && status.ullTotalPhys != 0)
    memory = fmt::format(L"{}GB（可用）/ {}GB（总内存）", status.ullAvailPhys >> 30,
                         (status.ullTotalPhys + (1ull << 30) - 1) >> 30);
  const MultiInst& product = MultiInst::GetInstance();
  return {
      {L"操作系统", GetOsDescription()},
      {L"CPU型号", WmiQueryProperty(L"SELECT * FROM Win32_Processor", L"Name").value_or(L"")},
      {L"主板", WmiQueryProperty(L"SELECT * FROM Win32_BaseBoard", L"Product").value_or(L"")},
      {L"内存", memory},
      {L"显卡型号", GetGpuModels()},
      {L"OpenGL版本", Utf8ToWide(GraphicInfoDetector::GetInstance().GetFacts().opengl_version)},
      {L"Kio版本", product.GetMainVersion()},
      {L"Kio路径", product.GetComponentVersionDir(ComponentType::kStore, true)},
      {L"性能配置", GetPerformanceModeText()},
  };
}

}  // namespace system_info
