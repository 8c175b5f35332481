// Folders that only the installer writes: the install-resources folder (7-Zip's library), the
// folder of the archives held while they are checked and unpacked, the self update's folder and
// each diagnosis run's folder. The folder gets an access list that admits changes only by the
// Administrators group and Local System, reading staying open to every user. Free function; any
// thread.
#pragma once

#include <windows.h>

#include <string>

// Creates `folder` (with missing parents) when needed and protects it. ERROR_SUCCESS, or the
// Win32 error; a link or a file in the folder's place is refused (ERROR_CANT_ACCESS_FILE),
// since what a link points to is not ours to protect.
DWORD MakePrivateFolder(const std::wstring& folder);
