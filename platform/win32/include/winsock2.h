// Winsock 2, included on its own as Windows code does (windows.h does not bring it in).
#pragma once

#include "win32/winsock.h"
