// The C runtime's errno value for a Win32 error, as the runtime maps the errors of its own file
// opens (so callers that promise "the C runtime error number" keep that promise when they open
// files through Win32). Stateless; any thread.
#pragma once

#include <windows.h>

int ErrnoFromWin32Error(DWORD error);
