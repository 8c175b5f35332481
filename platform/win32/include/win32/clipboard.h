// The clipboard. There is no desktop clipboard here: each step (open, empty, set, close) is
// recorded in the journal as "clipboard" with its "step", and a set also with the "format" and
// the "text" it carried (CF_UNICODETEXT as wide text, CF_TEXT as bytes read as UTF-8) and whether
// the process that set it runs "elevated". The
// clipboard is one per process, opened by one thread at a time; a block handed over with
// SetClipboardData belongs to the clipboard, which frees it at the next EmptyClipboard.
// Thread-safe.
#pragma once

#include "win32/base.h"

inline constexpr UINT CF_TEXT = 1;
inline constexpr UINT CF_UNICODETEXT = 13;

inline constexpr DWORD ERROR_CLIPBOARD_NOT_OPEN = 1418;

BOOL OpenClipboard(HWND owner);
BOOL EmptyClipboard();
// The block must come from GlobalAlloc; on success the clipboard owns it.
HANDLE SetClipboardData(UINT format, HANDLE memory);
BOOL CloseClipboard();
