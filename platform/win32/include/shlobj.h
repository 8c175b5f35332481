// <shlobj.h>: shell folders, change notices, the shell link object, the folder picker and the COM
// task memory its answers are freed with.
#pragma once

#include "win32/com.h"
#include "win32/shell_browse.h"
#include "win32/shell_folders.h"
#include "win32/shell_link.h"
#include "win32/shell_notify.h"
#include "win32/unknwn.h"
