// NetBIOS (Netbios and its control block), included on its own as Windows code does.
#pragma once

#include "win32/iphlpapi.h"
