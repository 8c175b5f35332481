// <unknwn.h>: IUnknown.
#pragma once

#include "win32/unknwn.h"
