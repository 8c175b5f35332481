// Anonymous pipes: CreatePipe, PeekNamedPipe and the handle inheritance flag.
//
// Each end is a handle over one end of a host pipe; ReadFile and WriteFile reach it as a byte
// stream (a read waits for data and returns what is there; with every write end closed and
// nothing left it fails with ERROR_BROKEN_PIPE, as does a write with every read end closed).
// CloseHandle closes the host descriptor. An inheritable end given as a standard handle to
// CreateProcess with bInheritHandles becomes the child's standard input, output or error.
// Thread-safe.
#pragma once

#include "win32/base.h"

inline constexpr DWORD HANDLE_FLAG_INHERIT = 0x00000001;
inline constexpr DWORD HANDLE_FLAG_PROTECT_FROM_CLOSE = 0x00000002;

// `size` is a hint and may be 0; the ends are inheritable when `attributes->bInheritHandle`.
BOOL CreatePipe(PHANDLE read_pipe, PHANDLE write_pipe, LPSECURITY_ATTRIBUTES attributes, DWORD size);

// Without waiting: the bytes ready on a read end in `total_available` (and, with a buffer, a copy
// of up to `buffer_size` of them in `buffer` that a later ReadFile still returns). FALSE with
// ERROR_BROKEN_PIPE once every write end is closed and nothing is left.
BOOL PeekNamedPipe(HANDLE pipe, LPVOID buffer, DWORD buffer_size, LPDWORD bytes_read, LPDWORD total_available,
                   LPDWORD bytes_left_this_message);

// Only HANDLE_FLAG_INHERIT is kept, and only for handles over a host descriptor (files, pipe
// ends); other handles fail with ERROR_NOT_SUPPORTED.
BOOL SetHandleInformation(HANDLE handle, DWORD mask, DWORD flags);
BOOL GetHandleInformation(HANDLE handle, LPDWORD flags);
