// <aclapi.h>: security of named objects.
#pragma once

#include <windows.h>

#include "win32/file_security.h"
