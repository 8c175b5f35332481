// The shell's special folders (SHGetFolderPathW and the CSIDL values), as Windows declares them.
#pragma once

#include "win32/shell_folders.h"
