// <shobjidl.h>: the shell link object's interfaces.
#pragma once

#include "win32/shell_link.h"
