// Folder listings: FindFirstFileW, FindNextFileW and FindClose over the files of files.h.
//
// The pattern is "<folder>\<name pattern>"; without a folder it is taken against the current
// folder. The name pattern may hold "*" and "?" and matches without regard to case ("*.*"
// matches every name, as on Windows); a name without wildcards finds that one entry. A folder
// other than a drive root lists "." and ".." first; the other entries follow sorted by name,
// read once when the search starts. A host symbolic link is a reparse point
// (FILE_ATTRIBUTE_REPARSE_POINT, dwReserved0 IO_REPARSE_TAG_SYMLINK, size 0) and is never
// followed, except that a link to a folder also carries FILE_ATTRIBUTE_DIRECTORY, as a folder
// link does on Windows. A search is a handle of the handle table that FindClose frees.
// Thread-safe; the last error is set as Windows sets it (ERROR_PATH_NOT_FOUND for a missing
// folder, ERROR_FILE_NOT_FOUND when nothing matches, ERROR_NO_MORE_FILES at the end).
#pragma once

#include "win32/base.h"

inline constexpr DWORD IO_REPARSE_TAG_SYMLINK = 0xA000000C;

struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];
};
using LPWIN32_FIND_DATAW = WIN32_FIND_DATAW*;
using PWIN32_FIND_DATAW = WIN32_FIND_DATAW*;

// The first match, or INVALID_HANDLE_VALUE with the last error set.
HANDLE FindFirstFileW(LPCWSTR file_name, LPWIN32_FIND_DATAW find_data);
// The next match; FALSE with ERROR_NO_MORE_FILES after the last one.
BOOL FindNextFileW(HANDLE find_file, LPWIN32_FIND_DATAW find_data);
// Frees a search; ERROR_INVALID_HANDLE for any other handle.
BOOL FindClose(HANDLE find_file);
