/*
 * Collects machine facts from CPUID, Windows calls, the registry and one external command.
 * Low-level helpers turn CPUID registers into numbers and text, on which the vendor, brand and
 * hypervisor answers rest. The virtualisation answers, the board maker and a found disc type are
 * kept in function-local statics, while the other facts are asked again at each call. Most
 * failures become a neutral value such as 0, -1, "Unknown" or an empty string, so callers need no
 * error handling.
 */
#include "common/probes/machine_facts.h"

#include <windows.h>
#include <intrin.h>

#include <fmt/xchar.h>

#include <array>
#include <atomic>
#include <cstring>
#include <thread>

#include "common/process/command_output.h"
#include "common/probes/drive_facts.h"
#include "common/config/multi_inst.h"
#include "common/config/registry_helper.h"
#include "common/base/text_util.h"

// Exported by ntdll.dll and declared by no SDK header: the true version numbers, whatever the
// executable's compatibility manifest makes GetVersionEx answer.
extern "C" void RtlGetNtVersionNumbers(DWORD* major, DWORD* minor, DWORD* build);

namespace {

struct Registers {
  std::uint32_t eax, ebx, ecx, edx;
};

Registers Cpuid(int leaf) {
  int info[4] = {};
  __cpuid(info, leaf);
  return {static_cast<std::uint32_t>(info[0]), static_cast<std::uint32_t>(info[1]), static_cast<std::uint32_t>(info[2]),
          static_cast<std::uint32_t>(info[3])};
}

std::string RegisterText(std::initializer_list<std::uint32_t> words) {
  std::string text;
  for (std::uint32_t word : words)
    for (int i = 0; i < 4; ++i) text.push_back(static_cast<char>((word >> (8 * i)) & 0xFF));
  return text;
}

CpuVendor ReadVendor() {
  const Registers leaf0 = Cpuid(0);
  // The highest basic leaf is 0 here, so the processor offers no leaf 1 and its vendor is left
  // unknown.
  if (leaf0.eax < 1) return CpuVendor::kUnknown;
  // The vendor text runs through EBX, EDX and ECX, in that order and not in register order.
  const std::string vendor = RegisterText({leaf0.ebx, leaf0.edx, leaf0.ecx});
  if (vendor == "GenuineIntel") return CpuVendor::kIntel;
  if (vendor == "AuthenticAMD") return CpuVendor::kAmd;
  return CpuVendor::kOther;
}

}  // namespace

const char* CpuVendorName(CpuVendor vendor) {
  static constexpr const char* kNames[] = {"Unknown", "Intel", "AMD", "Other"};
  // The enumerator is the index, so the names must stay in the order of CpuVendor and its values
  // must stay contiguous from 0.
  return kNames[static_cast<int>(vendor)];
}

std::string GetCpuBrandString() {
  std::string brand;
  // Three leaves of 16 bytes make up 48 characters, padded with NULs that the cut at the end
  // removes.
  for (int leaf : {0x80000002, 0x80000003, 0x80000004}) {
    const Registers r = Cpuid(leaf);
    brand += RegisterText({r.eax, r.ebx, r.ecx, r.edx});
  }
  return brand.substr(0, brand.find('\0'));
}

void GetCpuInfo(CpuVendor& vendor, std::string& brand) {
  brand = GetCpuBrandString();
  vendor = ReadVendor();
}

std::string GetCpuArchitectureName() {
  SYSTEM_INFO info{};
  // The native variant reports the real processor even to a 32-bit process running under WOW64.
  GetNativeSystemInfo(&info);
  switch (info.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_INTEL: return "x86";
    case PROCESSOR_ARCHITECTURE_ARM: return "ARM";
    case PROCESSOR_ARCHITECTURE_IA64: return "IA64";
    case PROCESSOR_ARCHITECTURE_AMD64: return "x64";
    case PROCESSOR_ARCHITECTURE_ARM64: return "ARM64";
    default: return "Unknown";
  }
}

std::string GetOsVersionString() {
  DWORD major = 0, minor = 0, build = 0;
  RtlGetNtVersionNumbers(&major, &minor, &build);
  // The upper bits of the build number hold flags: 0xF0004A64 becomes 0x4A64, or 19044.
  return fmt::format("{}.{}.{}", major, minor, build & 0xFFFF);
}

bool IsWindows7() {
  DWORD major = 0, minor = 0, build = 0;
  RtlGetNtVersionNumbers(&major, &minor, &build);
  return major == 6 && minor == 1;
}

int ComputeCpuVirtualizationSupported() {
  switch (ReadVendor()) {
    // Bit 5 of leaf 1 announces VMX on Intel, and bit 2 of the extended leaf announces SVM on AMD.
    // Each vendor has its own bit, so the vendor must be known first.
    case CpuVendor::kIntel: return (Cpuid(1).ecx >> 5) & 1;
    case CpuVendor::kAmd: return (Cpuid(0x80000001).ecx >> 2) & 1;
    default: return -1;
  }
}

int ComputeHyperVActive() {
  // Bit 31 says that some hypervisor is present. The leaves from 0x40000000 on have a meaning only
  // then, so this test must come first.
  if (!((Cpuid(1).ecx >> 31) & 1)) return 0;
  const Registers vendor = Cpuid(0x40000000);
  // Here the text order is EBX, ECX, EDX, unlike the processor vendor's. The range check makes
  // sure the leaves read below exist.
  if (vendor.eax <= 0x40000004 || RegisterText({vendor.ebx, vendor.ecx, vendor.edx}) != "Microsoft Hv") return 0;
  if (Cpuid(0x40000001).eax != 0x31237648) return 0;
  return (Cpuid(0x40000003).ebx & 0x800) ? 1 : 0;
}

int IsCpuVirtualizationSupported() {
  static const int supported = ComputeCpuVirtualizationSupported();
  return supported;
}

int IsHyperVActive() {
  static const int active = ComputeHyperVActive();
  return active;
}

int IsVirtualizationEnabled() {
  // An active Hyper-V settles the answer, so the processor and firmware flags are consulted only
  // without it.
  if (IsHyperVActive() == 1) return 1;
  const int supported = IsCpuVirtualizationSupported();
  if (supported == -1) return -1;
  return supported == 1 && IsProcessorFeaturePresent(PF_VIRT_FIRMWARE_ENABLED) ? 1 : 0;
}

std::uint32_t GetVdiImageDiscType() {
  // The 64-bit type leaves room for -1 as "not read yet", which no 32-bit registry result can
  // equal.
  static std::atomic<std::int64_t> cached{-1};
  if (const std::int64_t value = cached.load(); value != -1) return static_cast<std::uint32_t>(value);
  const std::wstring key = MultiInst::GetInstance().GetRegistryKey(ComponentType::kOther);
  // Absence is not cached, so a value written later in the run is still found by the next call.
  if (!registry::HasQwordValue(key, L"VDIImageDiscType")) return 0;
  const auto value = static_cast<std::uint32_t>(registry::ReadQword(HKEY_LOCAL_MACHINE, key, L"VDIImageDiscType", 0));
  cached.store(value);
  return value;
}

std::string GetBoardManufacturer() {
  // By its full path: a bare name would first be looked for beside this elevated executable.
  wchar_t system_folder[MAX_PATH] = {};
  const UINT length = GetSystemDirectoryW(system_folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  const std::string wmic = WideToAnsi(std::wstring(system_folder, length) + L"\\wbem\\WMIC.exe");
  std::string maker = RunCommandCaptureOutput("\"" + wmic + "\" BaseBoard get Manufacturer");
  // Output such as "Manufacturer", a line break and "Example Board Co." ends as "ExampleBoardCo.".
  for (const char* noise : {"\r", "\n", " ", "Manufacturer"}) maker = ReplaceAll(maker, noise, "");
  return maker;
}

const std::string& BoardManufacturer() {
  static const std::string maker = GetBoardManufacturer();
  return maker;
}

std::uint32_t DetectImageDiskBusType() {
  const std::wstring dir = MultiInst::GetInstance().GetComponentVersionDir(ComponentType::kImage, false);
  // The device path below needs a drive letter, so an empty folder or a network path gives 0.
  if (dir.size() < 2 || dir[1] != L':') return 0;
  return QueryVolumeBusType(fmt::format(L"\\\\.\\{}:", dir[0]), GENERIC_READ | GENERIC_WRITE, 1024).value_or(0);
}

SystemFacts GetSystemFacts() {
  SystemFacts facts;
  facts.cpu_count = static_cast<std::int32_t>(std::thread::hardware_concurrency());
  ULONGLONG installed_kib = 0;
  if (GetPhysicallyInstalledSystemMemory(&installed_kib) && installed_kib != 0) {
    // The value is in KiB, so a shift by 20 gives GiB: 16777216 becomes 16.
    facts.memory_gib = static_cast<std::int32_t>(installed_kib >> 20);
  } else {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    // Total physical memory leaves out what the firmware reserves, so it is rounded up: 15.8 GiB
    // counts as 16.
    if (GlobalMemoryStatusEx(&status))
      facts.memory_gib = static_cast<std::int32_t>((status.ullTotalPhys + (1ull << 30) - 1) >> 30);
  }
  facts.architecture = GetCpuArchitectureName();
  CpuVendor vendor = CpuVendor::kUnknown;
  GetCpuInfo(vendor, facts.brand);
  facts.vendor_name = CpuVendorName(vendor);
  facts.os_version = GetOsVersionString();
  return facts;
}

std::wstring GetLocaleCountry() {
  wchar_t country[260] = {};
  if (!GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SISO3166CTRYNAME, country, 260)) return L"DEFAULT_VALUE";
  return country;
}

std::wstring GetLocaleTag() {
  wchar_t language[260] = {};
  // Each half falls back by itself, so a missing country can give "en-DEFAULT_VALUE" where "en-US"
  // would be usual.
  const std::wstring language_text =
      GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SISO639LANGNAME, language, 260) ? language : L"DEFAULT_VALUE";
  return language_text + L"-" + GetLocaleCountry();
}
