// The IP Helper's adapter list (GetAdaptersInfo), included on its own as Windows code does.
#pragma once

#include "win32/iphlpapi.h"
