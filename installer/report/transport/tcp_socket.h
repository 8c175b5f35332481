// TcpSocket: one client TCP connection of one upload, living on the uploading worker's stack.
// Connects without blocking longer than its connect time-out, sends a whole buffer and receives
// until the peer closes, each read bounded by the receive time-out. Closes on destruction.
#pragma once

#include <winsock2.h>

#include <cstdint>
#include <functional>
#include <string>

class TcpSocket final {
 public:
  // `stopping` (optional) is asked while waiting: once it is true no wait lasts longer than
  // `stopping_timeout_ms` from then, so a stop is not held up by a silent collector.
  TcpSocket(std::uint32_t connect_timeout_us, std::uint32_t receive_timeout_ms,
            std::function<bool()> stopping = {}, std::uint32_t stopping_timeout_ms = 500)
      : connect_timeout_us_(connect_timeout_us),
        receive_timeout_ms_(receive_timeout_ms),
        stopping_(std::move(stopping)),
        stopping_timeout_ms_(stopping_timeout_ms) {}
  ~TcpSocket() { Close(); }
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;

  // `address` is an IPv4 socket address (network byte order).
  bool Connect(const sockaddr_in& address);
  bool SendAll(const std::string& bytes);
  // Half-closes, then reads until the peer closes (true) or an error or time-out (false);
  // bytes read stay in `answer` either way.
  bool ReceiveToEnd(std::string& answer);
  void Close();

 private:
  // Waits for `events` up to `timeout_ms`, cut short after a stop; true when ready.
  bool Wait(short events, std::uint32_t timeout_ms);

  SOCKET socket_ = INVALID_SOCKET;
  bool connected_ = false;
  std::uint32_t connect_timeout_us_;
  std::uint32_t receive_timeout_ms_;
  std::function<bool()> stopping_;
  std::uint32_t stopping_timeout_ms_;
};
