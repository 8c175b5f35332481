// <shlobj.h>: shell folders, change notices and the shell link object.
#pragma once

#include "win32/shell_folders.h"
#include "win32/shell_link.h"
#include "win32/shell_notify.h"
#include "win32/unknwn.h"
