/*
 * Gives Winsock calls on top of POSIX sockets, whose descriptors serve as SOCKET values. Failures
 * stay in errno, which WSAGetLastError translates when asked, so it must be called before anything
 * else changes errno.
 */
#include "win32/winsock.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

int WSAStartup(WORD version_requested, LPWSADATA data) {
  static std::once_flag once;
  // Writing to a connection the peer has closed would otherwise end the process with SIGPIPE. The
  // setting is process-wide, so once is enough.
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
  if (data) {
    data->wVersion = version_requested;
    data->wHighVersion = 0x0202;
  }
  return 0;
}

int WSACleanup() { return 0; }

int WSAGetLastError() {
  switch (errno) {
    case EWOULDBLOCK: return WSAEWOULDBLOCK;
    // Winsock reports a non-blocking connect under way as WSAEWOULDBLOCK, where POSIX says
    // EINPROGRESS.
    case EINPROGRESS: return WSAEWOULDBLOCK;
    case EINTR: return WSAEINTR;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case ECONNRESET: return WSAECONNRESET;
    default: return errno;
  }
}

int closesocket(SOCKET s) { return ::close(s) == 0 ? 0 : SOCKET_ERROR; }

int ioctlsocket(SOCKET s, long command, u_long* argument) {
  if (command != static_cast<long>(FIONBIO) || !argument) {
    errno = EINVAL;
    return SOCKET_ERROR;
  }
  // The current flags are read first so that only O_NONBLOCK changes: a nonzero argument sets it,
  // 0 clears it.
  const int flags = ::fcntl(s, F_GETFL, 0);
  if (flags < 0) return SOCKET_ERROR;
  const int wanted = *argument ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return ::fcntl(s, F_SETFL, wanted) == 0 ? 0 : SOCKET_ERROR;
}

int WSAPoll(WSAPOLLFD* fds, ULONG count, INT timeout_ms) {
  for (;;) {
    const int result = ::poll(fds, count, timeout_ms);
    if (result >= 0 || errno != EINTR) return result;
  }
}

int send(SOCKET s, const char* buffer, int length, int flags) {
  // A negative length would become a huge size in the cast below.
  if (length < 0) {
    errno = EINVAL;
    return SOCKET_ERROR;
  }
  const ssize_t sent = ::send(s, static_cast<const void*>(buffer), static_cast<std::size_t>(length), flags | MSG_NOSIGNAL);
  return sent < 0 ? SOCKET_ERROR : static_cast<int>(sent);
}

int getsockopt(SOCKET s, int level, int name, char* value, int* length) {
  if (!length || *length < 0) {
    errno = EFAULT;
    return SOCKET_ERROR;
  }
  socklen_t host_length = static_cast<socklen_t>(*length);
  const int result = ::getsockopt(s, level, name, static_cast<void*>(value), &host_length);
  *length = static_cast<int>(host_length);
  return result;
}
