// The shell's objects as Windows code includes them: special folders, the folder picker and the
// COM task memory its answers are freed with.
#pragma once

#include "win32/com.h"
#include "win32/shell_browse.h"
#include "win32/shell_folders.h"
