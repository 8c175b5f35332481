/*
 * Runs one TCP exchange on a non-blocking socket: connect, send everything, then read until the
 * peer closes. Connect and SendAll set deadline_, and Wait enforces it before each socket
 * operation that could stall. ReceiveToEnd sets no deadline of its own, so it must follow SendAll.
 */
#include "report/transport/tcp_socket.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

bool TcpSocket::Wait(short events) {
  for (;;) {
    const auto now = Clock::now();
    // A stop can bring the deadline nearer but not push it back: at the default 500 ms, 2,400 ms
    // left become 500, while 200 stay 200.
    if (!stop_seen_ && stopping_ && stopping_()) {
      stop_seen_ = true;
      deadline_ = std::min(deadline_, now + std::chrono::milliseconds(stopping_timeout_ms_));
    }
    if (now >= deadline_) return false;
    // Slices of at most 50 ms, so a stop is noticed while waiting.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - now).count();
    WSAPOLLFD waiting{socket_, events, 0};
    // The cast drops fractions, so 0.6 ms left reads as 0; adding 1 makes the poll sleep instead
    // of spinning until the deadline.
    const int ready = WSAPoll(&waiting, 1, static_cast<int>(std::min<long long>(left, 50) + 1));
    if (ready < 0) return false;
    // Ready also covers an error or hang-up on the socket; the caller's next socket call finds out
    // which.
    if (ready > 0) return true;
  }
}

bool TcpSocket::Connect(const sockaddr_in& address) {
  Close();
  socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (socket_ == INVALID_SOCKET) return false;
  // Set before connecting, because TCP agrees its window scaling during the handshake.
  int buffer_size = 65536;
  ::setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &buffer_size, sizeof(buffer_size));
  ::setsockopt(socket_, SOL_SOCKET, SO_SNDBUF, &buffer_size, sizeof(buffer_size));
  u_long non_blocking = 1;
  if (ioctlsocket(socket_, FIONBIO, &non_blocking) != 0) {
    Close();
    return false;
  }
  // Non-blocking connect, then a bounded wait for the outcome read from SO_ERROR, so a refused
  // connection is not mistaken for a writable one.
  if (::connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    // EINPROGRESS means the attempt has started; other errors are final.
    if (errno != EINPROGRESS) {
      Close();
      return false;
    }
    int error = 0;
    socklen_t length = sizeof(error);
    deadline_ = Clock::now() + std::chrono::microseconds(connect_timeout_us_);
    if (!Wait(POLLOUT) ||
        ::getsockopt(socket_, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
      Close();
      return false;
    }
  }
  connected_ = true;
  return true;
}

bool TcpSocket::SendAll(const std::string& bytes) {
  if (!connected_ || bytes.empty()) return false;
  deadline_ = Clock::now() + std::chrono::milliseconds(receive_timeout_ms_);
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    if (!Wait(POLLOUT)) return false;
    const ssize_t n = ::send(socket_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    // Zero counts as failure, since retrying without progress could loop. After a partial send,
    // say 600 of 1,000 bytes, the next pass offers the remaining 400.
    if (n < 1) {
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      return false;
    }
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

bool TcpSocket::ReceiveToEnd(std::string& answer, std::size_t max_answer) {
  if (!connected_) return false;
  ::shutdown(socket_, SD_SEND);
  for (;;) {
    if (!Wait(POLLIN)) {
      std::printf("recv failed with error: %d\n", WSAETIMEDOUT);
      return false;
    }
    char chunk[512];
    const ssize_t n = ::recv(socket_, chunk, sizeof(chunk), 0);
    if (n > 0) {
      // Checked before appending, so the answer cannot pass the cap; bytes already in the caller's
      // string count too.
      if (answer.size() + static_cast<std::size_t>(n) > max_answer) {
        std::printf("recv failed: answer longer than %zu bytes\n", max_answer);
        return false;
      }
      answer.append(chunk, static_cast<std::size_t>(n));
    } else if (n == 0) {
      // The peer's orderly close is what marks the end of the answer; no length is checked here.
      return true;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      std::printf("recv failed with error: %d\n", WSAGetLastError());
      return false;
    }
  }
}

// May be called repeatedly, as the destructor does after an explicit close.
void TcpSocket::Close() {
  if (socket_ != INVALID_SOCKET) closesocket(socket_);
  socket_ = INVALID_SOCKET;
  connected_ = false;
}
