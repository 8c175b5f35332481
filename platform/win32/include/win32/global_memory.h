// Global and local memory blocks (GlobalAlloc/LocalAlloc and friends), as the clipboard and the
// calls that hand out LocalFree-owned memory (CommandLineToArgvW) use them. A fixed block's
// handle is its address; a movable block's handle is a separate token that GlobalLock turns into
// the address. Freeing an unknown handle fails with ERROR_INVALID_HANDLE, never crashes.
// Thread-safe.
#pragma once

#include "win32/base.h"

using HLOCAL = void*;

inline constexpr UINT GMEM_FIXED = 0x0000;
inline constexpr UINT GMEM_MOVEABLE = 0x0002;
inline constexpr UINT GMEM_ZEROINIT = 0x0040;
inline constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;
inline constexpr UINT GPTR = GMEM_FIXED | GMEM_ZEROINIT;
inline constexpr UINT LMEM_FIXED = 0x0000;
inline constexpr UINT LMEM_MOVEABLE = 0x0002;
inline constexpr UINT LMEM_ZEROINIT = 0x0040;
inline constexpr UINT LPTR = LMEM_FIXED | LMEM_ZEROINIT;

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
LPVOID GlobalLock(HGLOBAL memory);
// Non-zero while the block stays locked; 0 with the last error NO_ERROR once unlocked.
BOOL GlobalUnlock(HGLOBAL memory);
SIZE_T GlobalSize(HGLOBAL memory);
// Null on success, else the handle.
HGLOBAL GlobalFree(HGLOBAL memory);

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
HLOCAL LocalFree(HLOCAL memory);
