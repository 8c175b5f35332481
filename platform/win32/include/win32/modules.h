// Modules and their resources; libraries loaded by Windows path; "ntdll.dll" is always there
// with the exports programs look up at run time (RtlGetNtVersionNumbers). The executable is the
// one module with resources: those embedded at build time (corvane_embed_resource), found by
// type and id. Its file name is the host executable's path in Windows form (drive Z: unless it
// lies in a drive's folder). Shared libraries are modules too, for GetModuleHandleExW by
// address and GetModuleFileNameW. Resource memory is part of the executable image and lives as
// long as the process. Thread-safe.
#pragma once

#include "win32/base.h"

inline constexpr DWORD ERROR_RESOURCE_DATA_NOT_FOUND = 1812;
inline constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
inline constexpr DWORD ERROR_RESOURCE_NAME_NOT_FOUND = 1814;

inline constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_PIN = 0x1;
inline constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT = 0x2;
inline constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS = 0x4;

inline bool IS_INTRESOURCE(const void* resource) { return (reinterpret_cast<ULONG_PTR>(resource) >> 16) == 0; }
inline LPWSTR MAKEINTRESOURCEW(WORD id) { return reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(id)); }

DWORD GetModuleFileNameW(HMODULE module, LPWSTR file_name, DWORD size);
// A null name is the executable; a name without extension gets ".dll", as on Windows.
HMODULE GetModuleHandleW(LPCWSTR module_name);
BOOL GetModuleHandleExW(DWORD flags, LPCWSTR module_name, HMODULE* module);

// Loads a shared library by Windows path (HostPath); a name without a folder is looked up
// beside the executable, then in the system folder. The HMODULE is the library's base address.
HMODULE LoadLibraryW(LPCWSTR file_name);
BOOL FreeLibrary(HMODULE module);
using FARPROC = void (*)();
FARPROC GetProcAddress(HMODULE module, LPCSTR proc_name);

// `type` and `name` are texts or MAKEINTRESOURCEW ids; "#123" stands for the id 123.
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
DWORD SizeofResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL resource_data);
// Resources need no freeing; always FALSE, as on 32- and 64-bit Windows.
BOOL FreeResource(HGLOBAL resource_data);
