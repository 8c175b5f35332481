// SHChangeNotify: the shell is told that something changed (a file association, a folder). No
// shell runs here, so each notice is recorded in the system root's journal as
// {"kind": "shell_change_notify", "event": <SHCNE_ value>, "flags": <SHCNF_ value>,
//  "event_name": "assoc_changed" | "create" | ... , "item1", "item2" (paths, when given as such)}.
// Thread-safe.
#pragma once

#include "win32/base.h"

inline constexpr LONG SHCNE_RENAMEITEM = 0x00000001;
inline constexpr LONG SHCNE_CREATE = 0x00000002;
inline constexpr LONG SHCNE_DELETE = 0x00000004;
inline constexpr LONG SHCNE_MKDIR = 0x00000008;
inline constexpr LONG SHCNE_RMDIR = 0x00000010;
inline constexpr LONG SHCNE_UPDATEDIR = 0x00001000;
inline constexpr LONG SHCNE_UPDATEITEM = 0x00002000;
inline constexpr LONG SHCNE_ASSOCCHANGED = 0x08000000;

inline constexpr UINT SHCNF_IDLIST = 0x0000;
inline constexpr UINT SHCNF_PATHA = 0x0001;
inline constexpr UINT SHCNF_PATHW = 0x0005;
inline constexpr UINT SHCNF_TYPE = 0x00FF;
inline constexpr UINT SHCNF_FLUSH = 0x1000;
inline constexpr UINT SHCNF_FLUSHNOWAIT = 0x3000;

void SHChangeNotify(LONG event_id, UINT flags, LPCVOID item1, LPCVOID item2);
