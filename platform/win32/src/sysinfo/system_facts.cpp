// Processor features, version numbers, architecture and memory: the machine description first,
// the host otherwise.
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "host_facts.h"
#include "win32/sysinfo.h"
#include "win32/system_root.h"

namespace {

using nlohmann::json;
using platform::SystemRoot;

std::optional<json> MachineEntry(const char* name) { return SystemRoot::Get().MachineEntry(name); }

// The names tested are x86 flags, so on an ARM host each case answers false.
bool HostHasFeature(DWORD feature) {
  const auto flags = platform::sysinfo::HostCpuFlags();
  const auto has = [&](const char* flag) { return flags.count(flag) != 0; };
  switch (feature) {
    case PF_XMMI64_INSTRUCTIONS_AVAILABLE: return has("sse2");
    case PF_NX_ENABLED: return has("nx");
    // The two vendors name the same feature differently: ept on Intel, npt on AMD.
    case PF_SECOND_LEVEL_ADDRESS_TRANSLATION: return has("ept") || has("npt");
    // Virtualisation switched on in the firmware: the host offers it to its hypervisor.
    case PF_VIRT_FIRMWARE_ENABLED:
      return (has("vmx") || has("svm")) && std::filesystem::exists("/dev/kvm");
    default: return false;
  }
}

WORD HostArchitecture() {
  utsname name{};
  if (uname(&name) != 0) return PROCESSOR_ARCHITECTURE_UNKNOWN;
  const std::string machine = name.machine;
  if (machine == "x86_64") return PROCESSOR_ARCHITECTURE_AMD64;
  if (machine == "aarch64") return PROCESSOR_ARCHITECTURE_ARM64;
  // Matches i386, i486, i586 and i686.
  if (machine.size() == 4 && machine[0] == 'i' && machine.substr(2) == "86") return PROCESSOR_ARCHITECTURE_INTEL;
  // A prefix test, for names such as "armv7l"; 64-bit ARM reports "aarch64" and was handled above.
  if (machine.rfind("arm", 0) == 0) return PROCESSOR_ARCHITECTURE_ARM;
  return PROCESSOR_ARCHITECTURE_UNKNOWN;
}

// A figure that is missing or is not an unsigned number, such as a negative or a string, counts as
// absent, so the caller turns to the host for it.
std::optional<std::uint64_t> MemoryFigure(const char* name) {
  const auto memory = MachineEntry("memory");
  if (!memory || !memory->is_object()) return std::nullopt;
  const auto it = memory->find(name);
  if (it == memory->end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

}  // namespace

BOOL IsProcessorFeaturePresent(DWORD feature) {
  // A described list is taken as complete: a feature not in it is absent even if the host has it,
  // and an empty list means none. The host is asked only when there is no array.
  if (const auto features = MachineEntry("processor_features"); features && features->is_array()) {
    return std::any_of(features->begin(), features->end(),
                       [&](const json& item) { return item.is_number_unsigned() && item.get<DWORD>() == feature; });
  }
  return HostHasFeature(feature) ? TRUE : FALSE;
}

void RtlGetNtVersionNumbers(DWORD* major, DWORD* minor, DWORD* build) {
  const json windows = MachineEntry("windows").value_or(json::object());
  // Falls back key by key, so a description may give just the build and keep 10.0 as the version.
  const auto number = [&](const char* key, DWORD fallback) {
    const auto it = windows.find(key);
    return it != windows.end() && it->is_number_unsigned() ? it->get<DWORD>() : fallback;
  };
  if (major) *major = number("major", 10);
  if (minor) *minor = number("minor", 0);
  // The build number occupies the low 16 bits and the top four bits are set, as in the Windows
  // function: 19045 (0x4A65) becomes 0xF0004A65. Callers mask the value to get the build.
  if (build) *build = (number("build", 19045) & 0xFFFF) | 0xF0000000u;
}

// Each described fact is judged separately, so a description can set the processor count and leave
// the architecture to the host.
void GetNativeSystemInfo(LPSYSTEM_INFO info) {
  *info = SYSTEM_INFO{};
  const auto architecture = MachineEntry("processor_architecture");
  info->wProcessorArchitecture =
      architecture && architecture->is_number_unsigned() ? architecture->get<WORD>() : HostArchitecture();
  info->dwPageSize = static_cast<DWORD>(sysconf(_SC_PAGESIZE));
  const auto processors = MachineEntry("processor_count");
  // A described count of zero is ignored, and hardware_concurrency may itself return zero when it
  // does not know, so the result is at least 1.
  info->dwNumberOfProcessors = processors && processors->is_number_unsigned() && processors->get<DWORD>() > 0
                                   ? processors->get<DWORD>()
                                   : std::max(1u, std::thread::hardware_concurrency());
  // One bit per processor: 8 processors give 0xFF. From 64 upwards all bits are set directly,
  // because a shift by the full width of the type is undefined.
  info->dwActiveProcessorMask = info->dwNumberOfProcessors >= 64 ? ~DWORD_PTR{0}
                                                                  : (DWORD_PTR{1} << info->dwNumberOfProcessors) - 1;
  info->dwAllocationGranularity = 65536;
}

// A 64-bit process sees the native system.
void GetSystemInfo(LPSYSTEM_INFO info) { GetNativeSystemInfo(info); }

DWORD GetActiveProcessorCount(WORD group) {
  // All processors belong to group 0, so another group number has none.
  if (group != 0 && group != ALL_PROCESSOR_GROUPS) return 0;
  SYSTEM_INFO info;
  GetNativeSystemInfo(&info);
  return info.dwNumberOfProcessors;
}

BOOL GetPhysicallyInstalledSystemMemory(PULONGLONG total_kib) {
  if (!total_kib) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (const auto memory = MachineEntry("memory"); memory && memory->is_object() && memory->contains("installed_kib")) {
    const json& value = (*memory)["installed_kib"];
    // A value of the wrong type fails the call instead of falling back to the host, unlike in
    // MemoryFigure.
    if (!value.is_number_unsigned()) {
      SetLastError(ERROR_INVALID_DATA);
      return FALSE;
    }
    *total_kib = value.get<std::uint64_t>();
    return TRUE;
  }
  // Without a described value, the total comes from the kernel in bytes and is converted back to
  // the KiB this call returns.
  const auto total = platform::sysinfo::HostMemInfoBytes("MemTotal");
  if (!total) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  *total_kib = *total / 1024;
  return TRUE;
}

BOOL GlobalMemoryStatusEx(LPMEMORYSTATUSEX status) {
  // The caller must set dwLength beforehand; it shows which structure the buffer holds.
  if (!status || status->dwLength != sizeof(MEMORYSTATUSEX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto total = MemoryFigure("total_bytes");
  auto available = MemoryFigure("available_bytes");
  if (!total || !available) {
    // Read once for both figures so that they belong to the same moment, and not at all if the
    // description gives both.
    const auto host = platform::sysinfo::HostMemInfo();
    const auto figure = [&](const char* name) -> std::optional<std::uint64_t> {
      const auto it = host.find(name);
      if (it == host.end()) return std::nullopt;
      return it->second;
    };
    if (!total) total = figure("MemTotal");
    if (!available) available = figure("MemAvailable");
  }
  if (!total) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  status->ullTotalPhys = *total;
  // The two figures may come from different sources, so the available one is limited to the total:
  // 4 GiB described with 10 GiB free on the host gives 4 GiB. Without this the load below would
  // wrap around. An unknown amount counts as zero.
  status->ullAvailPhys = std::min(available.value_or(0), *total);
  // Multiplying first keeps the fraction: 4 of 16 GiB available is 25, a load of 75. A described
  // total of zero would otherwise divide by zero.
  status->dwMemoryLoad = *total ? static_cast<DWORD>(100 - status->ullAvailPhys * 100 / *total) : 0;
  // The page file figures repeat physical memory, so no extra swap space is reported.
  status->ullTotalPageFile = status->ullTotalPhys;
  status->ullAvailPageFile = status->ullAvailPhys;
  status->ullTotalVirtual = 0x7FFFFFFE0000ull;
  status->ullAvailVirtual = status->ullTotalVirtual;
  status->ullAvailExtendedVirtual = 0;
  return TRUE;
}
