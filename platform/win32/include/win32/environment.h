// The process environment as Windows code sees it, and the machine's names and folders.
// The Windows variables (TEMP, TMP, APPDATA, LOCALAPPDATA, USERPROFILE, ProgramFiles,
// SystemRoot, windir, COMPUTERNAME, USERNAME, ...) are answered from the system root; every other
// name comes from the host environment. Names are case-insensitive. SetEnvironmentVariableW
// changes the host environment, so libraries of this process and child processes see the change
// (a Windows variable set or removed here is marked there, so children honour it too).
// Thread-safe among these calls.
#pragma once

#include "win32/base.h"

inline constexpr DWORD MAX_COMPUTERNAME_LENGTH = 15;

using LPWCH = WCHAR*;

DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size);
BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value);
// The whole environment as GetEnvironmentVariableW answers it: "name=value" strings, each ended
// by a NUL, the block by a second NUL, sorted by name letter case aside. Freed with
// FreeEnvironmentStringsW.
LPWCH GetEnvironmentStringsW();
BOOL FreeEnvironmentStringsW(LPWCH block);
// Replaces each %NAME% of a defined variable; unknown references stay as written.
DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size);

// The user's temporary folder with a trailing backslash (TMP, TEMP, USERPROFILE, Windows folder).
DWORD GetTempPathW(DWORD buffer_length, LPWSTR buffer);
UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size);
// The NetBIOS name: the machine description's computer name, at most 15 characters. A short
// buffer gives ERROR_BUFFER_OVERFLOW (111) and the size needed.
BOOL GetComputerNameW(LPWSTR buffer, LPDWORD size);
