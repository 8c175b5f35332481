// The shell's folder picker: SHBrowseForFolderW shows a modal dialog, drawn by the window kit
// (platform/dui, which implements these functions), that lists the system root's drives and
// their folders; the user opens folders and confirms one. The answer is an item list in COM task
// memory (free it with CoTaskMemFree) that SHGetPathFromIDListW turns into the folder's path.
// The picker runs on the calling thread, which becomes the owner window's UI thread for its
// modal loop; a test answers it through the kit's test driver. The browse callback (lpfn) and
// the root item list (pidlRoot) are not supported: the list always starts at the drives.
#pragma once

#include "win32/base.h"
#include "win32/window.h"

struct SHITEMID {
  USHORT cb;  // size of the item, cb included
  BYTE abID[1];
};

struct ITEMIDLIST {
  SHITEMID mkid;
};
using LPITEMIDLIST = ITEMIDLIST*;
using LPCITEMIDLIST = const ITEMIDLIST*;
using PIDLIST_ABSOLUTE = ITEMIDLIST*;
using PCIDLIST_ABSOLUTE = const ITEMIDLIST*;

using BFFCALLBACK = int (*)(HWND hwnd, UINT message, LPARAM lParam, LPARAM data);

struct BROWSEINFOW {
  HWND hwndOwner;
  PCIDLIST_ABSOLUTE pidlRoot;
  LPWSTR pszDisplayName;  // MAX_PATH characters; receives the chosen folder's display name
  LPCWSTR lpszTitle;
  UINT ulFlags;
  BFFCALLBACK lpfn;
  LPARAM lParam;
  int iImage;
};
using LPBROWSEINFOW = BROWSEINFOW*;
using PBROWSEINFOW = BROWSEINFOW*;

inline constexpr UINT BIF_RETURNONLYFSDIRS = 0x00000001;
inline constexpr UINT BIF_DONTGOBELOWDOMAIN = 0x00000002;
inline constexpr UINT BIF_NEWDIALOGSTYLE = 0x00000040;

// The chosen folder, or null when the user cancelled (or the dialog could not be made).
PIDLIST_ABSOLUTE SHBrowseForFolderW(LPBROWSEINFOW info);
// Writes the folder's path (MAX_PATH characters with the terminator); FALSE, with an empty
// path, for a list that names no folder or a path too long for the buffer.
BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE list, LPWSTR path);
