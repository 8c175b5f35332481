// <psapi.h>: the image file of another process. K32GetModuleFileNameExA gives the full Windows
// path of the process's executable (the module must be null: other modules are not listed here)
// in the ANSI code page, cut to the buffer and NUL-terminated; it returns the characters copied
// without the NUL, 0 on failure. The process handle needs query rights. Thread-safe.
#pragma once

#include "win32/base.h"

DWORD K32GetModuleFileNameExA(HANDLE process, HMODULE module, LPSTR file_name, DWORD size);
