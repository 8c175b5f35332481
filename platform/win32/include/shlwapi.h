// The shell's light-weight path helpers (PathAppendW, PathFindFileNameW, ...).
#pragma once

#include "win32/shell_paths.h"
