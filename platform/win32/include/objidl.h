// <objidl.h>: IPersistFile.
#pragma once

#include "win32/shell_link.h"
