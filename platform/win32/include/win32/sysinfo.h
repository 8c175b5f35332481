// System information: CPUID, processor features, the Windows version numbers, the system's
// architecture and processor count, memory, system and process times, the user's locale and the
// system folder. Facts that a test must be able to set come from the system root's machine
// description first and from the host otherwise:
//   "windows": {"major", "minor", "build"}          RtlGetNtVersionNumbers
//   "processor_architecture": 9                       GetNativeSystemInfo / GetSystemInfo
//   "processor_count": 6                              their dwNumberOfProcessors (host: online CPUs)
//   "processor_features": [20, 21]                    IsProcessorFeaturePresent (host: cpu flags)
//   "memory": {"installed_kib", "total_bytes", "available_bytes"}  (installed_kib false: the call fails)
//   "locale": "zh-CN"                                 GetLocaleInfoW (host: LANG)
// CPUID runs the real instruction unless a test installs another source. Thread-safe.
#pragma once

#include <array>
#include <functional>

#include "win32/base.h"

// CPUID: info receives EAX, EBX, ECX, EDX of the leaf (and sub-leaf).
void __cpuid(int info[4], int leaf);
void __cpuidex(int info[4], int leaf, int sub_leaf);

inline constexpr DWORD PF_XMMI64_INSTRUCTIONS_AVAILABLE = 10;
inline constexpr DWORD PF_NX_ENABLED = 12;
inline constexpr DWORD PF_SECOND_LEVEL_ADDRESS_TRANSLATION = 20;
inline constexpr DWORD PF_VIRT_FIRMWARE_ENABLED = 21;
BOOL IsProcessorFeaturePresent(DWORD feature);

// Major, minor and build; the build carries the release flag bits 0xF0000000 as Windows does.
void RtlGetNtVersionNumbers(DWORD* major, DWORD* minor, DWORD* build);

inline constexpr WORD PROCESSOR_ARCHITECTURE_INTEL = 0;
inline constexpr WORD PROCESSOR_ARCHITECTURE_ARM = 5;
inline constexpr WORD PROCESSOR_ARCHITECTURE_IA64 = 6;
inline constexpr WORD PROCESSOR_ARCHITECTURE_AMD64 = 9;
inline constexpr WORD PROCESSOR_ARCHITECTURE_ARM64 = 12;
inline constexpr WORD PROCESSOR_ARCHITECTURE_UNKNOWN = 0xFFFF;

struct SYSTEM_INFO {
  WORD wProcessorArchitecture;
  WORD wReserved;
  DWORD dwPageSize;
  LPVOID lpMinimumApplicationAddress;
  LPVOID lpMaximumApplicationAddress;
  DWORD_PTR dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
};
using LPSYSTEM_INFO = SYSTEM_INFO*;
void GetSystemInfo(LPSYSTEM_INFO info);
void GetNativeSystemInfo(LPSYSTEM_INFO info);

inline constexpr WORD ALL_PROCESSOR_GROUPS = 0xFFFF;
// Processors of one group, or of all groups; the machine has one group.
DWORD GetActiveProcessorCount(WORD group);

using PULONGLONG = ULONGLONG*;
BOOL GetPhysicallyInstalledSystemMemory(PULONGLONG total_kib);

struct MEMORYSTATUSEX {
  DWORD dwLength;
  DWORD dwMemoryLoad;
  DWORDLONG ullTotalPhys;
  DWORDLONG ullAvailPhys;
  DWORDLONG ullTotalPageFile;
  DWORDLONG ullAvailPageFile;
  DWORDLONG ullTotalVirtual;
  DWORDLONG ullAvailVirtual;
  DWORDLONG ullAvailExtendedVirtual;
};
using LPMEMORYSTATUSEX = MEMORYSTATUSEX*;
// dwLength must be sizeof(MEMORYSTATUSEX).
BOOL GlobalMemoryStatusEx(LPMEMORYSTATUSEX status);

// All processors' idle, kernel (idle included) and user time, in 100 ns units.
BOOL GetSystemTimes(LPFILETIME idle, LPFILETIME kernel, LPFILETIME user);
// A process's creation, exit, kernel and user times (creation as a FILETIME since 1601).
BOOL GetProcessTimes(HANDLE process, LPFILETIME creation, LPFILETIME exit, LPFILETIME kernel, LPFILETIME user);

inline constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
inline constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
using LCTYPE = DWORD;
inline constexpr LCTYPE LOCALE_SISO639LANGNAME = 0x00000059;
inline constexpr LCTYPE LOCALE_SISO3166CTRYNAME = 0x0000005A;
// Writes the NUL-terminated value; returns the characters written with the NUL (0 on failure),
// or the size needed when `size` is 0.
int GetLocaleInfoW(LCID locale, LCTYPE type, LPWSTR data, int size);

// "C:\Windows\System32". At first use in a system root, the system programs this platform has
// ("wbem\WMIC.exe", "dxdiag.exe") are linked into that folder, so they are started by their full path.
UINT GetSystemDirectoryW(LPWSTR buffer, UINT size);

namespace platform::sysinfo {

using CpuidSource = std::function<std::array<int, 4>(int leaf, int sub_leaf)>;

// Replaces the CPUID source (tests); an empty function restores the real instruction.
void SetCpuidSource(CpuidSource source);

}  // namespace platform::sysinfo
