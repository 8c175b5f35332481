// <shlwapi.h>: path and string helpers of the shell.
#pragma once

#include <windows.h>

#include "win32/shell_paths.h"
