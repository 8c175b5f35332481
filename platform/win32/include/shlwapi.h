// <shlwapi.h>: the shell's light-weight path and string helpers (PathAppendW, PathFindFileNameW, ...).
#pragma once

#include <windows.h>

#include "win32/shell_paths.h"
