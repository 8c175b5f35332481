// Winsock 2 as the installer's TCP code uses it, over the host's BSD sockets: a SOCKET is a file
// descriptor, and socket, connect, recv, shutdown, setsockopt and getaddrinfo are the host calls
// of the same names. Added here: send and getsockopt with Windows' parameter types (send never
// raises SIGPIPE: a broken connection is an error result, as on Windows), WSAStartup/WSACleanup
// (the first start also ignores SIGPIPE for the process), WSAGetLastError (the host errno, mapped
// to WSA codes; a non-blocking connect under way is WSAEWOULDBLOCK, as Windows answers it),
// closesocket, ioctlsocket(FIONBIO) and WSAPoll. Every function may be called from any thread.
#pragma once

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include "win32/base.h"

using SOCKET = int;
inline constexpr SOCKET INVALID_SOCKET = -1;
inline constexpr int SOCKET_ERROR = -1;
inline constexpr int SD_SEND = SHUT_WR;

inline constexpr int WSAEINTR = 10004;
inline constexpr int WSAEWOULDBLOCK = 10035;
inline constexpr int WSAETIMEDOUT = 10060;
inline constexpr int WSAECONNREFUSED = 10061;
inline constexpr int WSAECONNRESET = 10054;

struct WSADATA {
  WORD wVersion;
  WORD wHighVersion;
};
using LPWSADATA = WSADATA*;
using WSAPOLLFD = pollfd;

int WSAStartup(WORD version_requested, LPWSADATA data);
int WSACleanup();
int WSAGetLastError();
int closesocket(SOCKET s);
// FIONBIO only: *argument non-zero makes the socket non-blocking.
int ioctlsocket(SOCKET s, long command, u_long* argument);
int WSAPoll(WSAPOLLFD* fds, ULONG count, INT timeout_ms);

int send(SOCKET s, const char* buffer, int length, int flags);
int getsockopt(SOCKET s, int level, int name, char* value, int* length);
