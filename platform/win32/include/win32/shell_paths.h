// The shell's light-weight path and string helpers, working on Windows path text only (no
// mapping to host paths, except PathFileExistsW which asks the file system). Stateless.
#pragma once

#include "win32/base.h"

// Whether anything exists at the path.
BOOL PathFileExistsW(LPCWSTR path);
// Appends `more` to `path` (a buffer of MAX_PATH characters) with one backslash between them.
// "." and ".." are kept as written (callers here never pass them). FALSE when it does not fit.
BOOL PathAppendW(LPWSTR path, LPCWSTR more);
// The part after the last backslash, slash or drive colon.
LPWSTR PathFindFileNameW(LPCWSTR path);
// The last occurrence of `match` in `text` before `end` (the whole text when null), or null.
LPWSTR StrRChrW(LPCWSTR text, LPCWSTR end, WCHAR match);
