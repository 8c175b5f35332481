// The process list (Toolhelp snapshots). An entry's executable name is the file name of the
// process's full image path (/proc/<pid>/exe), never the kernel's 15-byte short name.
// The list holds only the programs of this system root: this process, every process whose
// environment names the same PLATFORM_ROOT (all that the platform starts), and every process
// whose image lies in one of the root's drives. A snapshot is a handle closed with CloseHandle.
// Thread-safe; one snapshot is walked by one thread at a time.
#pragma once

#include "win32/base.h"

inline constexpr DWORD TH32CS_SNAPPROCESS = 0x00000002;

struct PROCESSENTRY32W {
  DWORD dwSize;
  DWORD cntUsage;
  DWORD th32ProcessID;
  ULONG_PTR th32DefaultHeapID;
  DWORD th32ModuleID;
  DWORD cntThreads;
  DWORD th32ParentProcessID;
  LONG pcPriClassBase;
  DWORD dwFlags;
  WCHAR szExeFile[MAX_PATH];
};
using LPPROCESSENTRY32W = PROCESSENTRY32W*;

// Only TH32CS_SNAPPROCESS is offered; the process id is ignored, as Windows does for it.
HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD process_id);
BOOL Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry);
// FALSE with ERROR_NO_MORE_FILES after the last entry.
BOOL Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry);
