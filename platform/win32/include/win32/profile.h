// Initialisation files ("[section]" and "key=value" lines) by Windows path, as the profile
// calls read and write them: a file without a UTF-16 byte-order mark is text in the ANSI code
// page, sections and keys match case-insensitively, values lose surrounding blanks and one
// pair of matching quotes, a file name without a folder lies in the Windows folder. Writes
// replace the file in one rename, so a reader never sees half a file. Thread-safe within a
// process; writes from several processes race as on Windows (the last one wins).
#pragma once

#include "win32/base.h"

// A null section lists the section names, a null key the keys of the section, each ending
// with a NUL and the list with one more. A result that does not fit is cut: size - 1 is
// returned for a value, size - 2 for a list.
DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR default_value, LPWSTR returned, DWORD size,
                               LPCWSTR file_name);
DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR default_value, LPSTR returned, DWORD size,
                               LPCSTR file_name);
// The value's leading decimal (or "0x" hexadecimal) number; 0 for a value that is not a number.
UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT default_value, LPCSTR file_name);
// A null key removes the section, a null value removes the key.
BOOL WritePrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR file_name);
