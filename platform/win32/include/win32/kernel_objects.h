// Named kernel objects shared between processes: file mappings of the paging file, mutexes and
// semaphores, with Windows semantics. A named object is a file under the system root's kernel
// object folder (<root>/kobj/<Global|Local>/<name>), so names of different roots never meet;
// a mapping's file holds exactly the mapping's bytes. Mutexes, semaphores and mappings share one
// namespace: opening or creating one kind under a name another kind holds fails with
// ERROR_INVALID_HANDLE. An object lives while any process holds a handle or a view of it; a
// process that dies drops its holds, and an object nobody holds any more is gone for every later
// create or open. Objects are created readable and writable by the same user only: the installer's
// DACL (Local System, Administrators, INTERACTIVE) grants exactly that one user here, so the
// security attributes are accepted and need nothing more. Handles are not inherited by children.
// Every function may be called from any thread.
#pragma once

#include "win32/base.h"

// Access rights.
inline constexpr DWORD SYNCHRONIZE = 0x00100000;
inline constexpr DWORD STANDARD_RIGHTS_REQUIRED = 0x000F0000;
inline constexpr DWORD MUTEX_MODIFY_STATE = 0x0001;
inline constexpr DWORD MUTEX_ALL_ACCESS = STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | MUTEX_MODIFY_STATE;
inline constexpr DWORD SEMAPHORE_MODIFY_STATE = 0x0002;
inline constexpr DWORD SEMAPHORE_ALL_ACCESS = STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0x3;
inline constexpr DWORD FILE_MAP_COPY = 0x0001;
inline constexpr DWORD FILE_MAP_WRITE = 0x0002;
inline constexpr DWORD FILE_MAP_READ = 0x0004;
inline constexpr DWORD FILE_MAP_ALL_ACCESS = STANDARD_RIGHTS_REQUIRED | 0x001F;

// Page protections and section attributes.
inline constexpr DWORD PAGE_NOACCESS = 0x01;
inline constexpr DWORD PAGE_READONLY = 0x02;
inline constexpr DWORD PAGE_READWRITE = 0x04;
inline constexpr DWORD PAGE_WRITECOPY = 0x08;
inline constexpr DWORD PAGE_EXECUTE = 0x10;
inline constexpr DWORD PAGE_EXECUTE_READ = 0x20;
inline constexpr DWORD PAGE_EXECUTE_READWRITE = 0x40;
inline constexpr DWORD SEC_COMMIT = 0x08000000;

// Memory region states and types reported by VirtualQuery.
inline constexpr DWORD MEM_COMMIT = 0x00001000;
inline constexpr DWORD MEM_RESERVE = 0x00002000;
inline constexpr DWORD MEM_FREE = 0x00010000;
inline constexpr DWORD MEM_PRIVATE = 0x00020000;
inline constexpr DWORD MEM_MAPPED = 0x00040000;
inline constexpr DWORD MEM_IMAGE = 0x01000000;

inline constexpr DWORD ERROR_INVALID_ADDRESS = 487;
inline constexpr DWORD ERROR_MAPPED_ALIGNMENT = 1132;

struct MEMORY_BASIC_INFORMATION {
  PVOID BaseAddress;
  PVOID AllocationBase;
  DWORD AllocationProtect;
  WORD PartitionId;
  SIZE_T RegionSize;
  DWORD State;
  DWORD Protect;
  DWORD Type;
};
using PMEMORY_BASIC_INFORMATION = MEMORY_BASIC_INFORMATION*;

// File mappings. Only the paging file (INVALID_HANDLE_VALUE) backs a mapping here. Creating a
// name that exists opens it with its existing size and sets ERROR_ALREADY_EXISTS.
HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect, DWORD maximum_size_high,
                          DWORD maximum_size_low, LPCWSTR name);
HANDLE OpenFileMappingW(DWORD desired_access, BOOL inherit_handle, LPCWSTR name);
// Offsets are multiples of 64 KiB; a size of 0 maps from the offset to the end.
LPVOID MapViewOfFile(HANDLE mapping, DWORD desired_access, DWORD file_offset_high, DWORD file_offset_low,
                     SIZE_T bytes_to_map);
BOOL UnmapViewOfFile(LPCVOID base_address);
// Describes the mapped view holding `address`: RegionSize runs from the address's page to the
// view's end, page rounded. Other addresses fail with ERROR_INVALID_PARAMETER.
SIZE_T VirtualQuery(LPCVOID address, PMEMORY_BASIC_INFORMATION buffer, SIZE_T length);
// Describes the region of another process's address space (from /proc/<pid>/maps) that holds
// `address`, or the free gap before the next mapping: anonymous memory is private, a private
// file mapping is image memory, a shared one mapped memory; a mapping without access rights is
// reserved. Fails with ERROR_INVALID_PARAMETER past the last mapping. A walk that moves upward
// through the space reads the map once.
SIZE_T VirtualQueryEx(HANDLE process, LPCVOID address, PMEMORY_BASIC_INFORMATION buffer, SIZE_T length);

// Mutexes: owned by a thread, recursively; a mutex whose owning thread or process ended is
// abandoned, and the next wait returns WAIT_ABANDONED and owns it.
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES attributes, BOOL initial_owner, LPCWSTR name);
HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initial_owner, LPCSTR name);
HANDLE OpenMutexW(DWORD desired_access, BOOL inherit_handle, LPCWSTR name);
HANDLE OpenMutexA(DWORD desired_access, BOOL inherit_handle, LPCSTR name);
BOOL ReleaseMutex(HANDLE mutex);

// Semaphores.
HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES attributes, LONG initial_count, LONG maximum_count, LPCWSTR name);
HANDLE OpenSemaphoreW(DWORD desired_access, BOOL inherit_handle, LPCWSTR name);
BOOL ReleaseSemaphore(HANDLE semaphore, LONG release_count, LPLONG previous_count);

// Releases a mutex or posts a semaphore by one, then waits on the other object.
DWORD SignalObjectAndWait(HANDLE object_to_signal, HANDLE object_to_wait_on, DWORD milliseconds, BOOL alertable);
