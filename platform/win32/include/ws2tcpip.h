// The Winsock 2 TCP/IP additions (getaddrinfo, addrinfo), included after <winsock2.h>.
#pragma once

#include "win32/winsock.h"
