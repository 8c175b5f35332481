// Facts about the machine for the analytics events and the environment record: processor
// brand, vendor and architecture, virtualisation support and state, Hyper-V, the Windows
// version, memory, the board maker, the storage bus of the image disk and the user's locale.
// Facts that cannot change during a run are computed once (thread-safe); the rest are read at
// each call. Any thread.
#pragma once

#include <cstdint>
#include <string>

enum class CpuVendor : int { kUnknown = 0, kIntel = 1, kAmd = 2, kOther = 3 };

// "Unknown", "Intel", "AMD", "Other".
const char* CpuVendorName(CpuVendor vendor);

struct SystemFacts {
  std::int32_t cpu_count = 0;
  std::int32_t memory_gib = 0;
  std::string architecture;
  std::string vendor_name;
  std::string brand;
  std::string os_version;
};

std::string GetCpuBrandString();
void GetCpuInfo(CpuVendor& vendor, std::string& brand);
std::string GetCpuArchitectureName();
std::string GetOsVersionString();
bool IsWindows7();
// 1, 0, or -1 for a vendor other than Intel and AMD; computed once.
int IsCpuVirtualizationSupported();
// 1 or 0; computed once.
int IsHyperVActive();
int IsVirtualizationEnabled();
// "VDIImageDiscType" (HKLM, product key); kept once found.
std::uint32_t GetVdiImageDiscType();
// The base board's maker as the system's wmic reports it, with every line break, blank and the
// column header "Manufacturer" removed (a maker name loses its blanks); empty when wmic cannot
// run. Starts a process on each call.
std::string GetBoardManufacturer();
// GetBoardManufacturer, run once per process on the first call.
const std::string& BoardManufacturer();
// The storage bus of the volume holding the Image component (a STORAGE_BUS_TYPE), 0 when unknown.
std::uint32_t DetectImageDiskBusType();
SystemFacts GetSystemFacts();
std::wstring GetLocaleCountry();
std::wstring GetLocaleTag();

// The one-step computations behind the cached facts, for a given CPUID answer (tests).
int ComputeCpuVirtualizationSupported();
int ComputeHyperVActive();
