// <shlobj.h>: shell folders (SHGetFolderPathW and the CSIDL values), change notices and the shell
// link object, as Windows declares them.
#pragma once

#include "win32/shell_folders.h"
#include "win32/shell_link.h"
#include "win32/shell_notify.h"
#include "win32/unknwn.h"
