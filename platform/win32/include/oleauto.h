// <oleauto.h>: BSTR and VARIANT_BOOL.
#pragma once

#include "win32/oleauto.h"
