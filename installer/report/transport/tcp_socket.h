// TcpSocket: one client TCP connection of one upload, living on the uploading worker's stack.
// Connects without blocking longer than its connect time-out; the request and the whole answer
// then share one deadline, the receive time-out from the start of sending, and the answer has a
// size cap, so no collector can hold an upload or grow its memory for long. Closes on
// destruction.
#pragma once

#include <winsock2.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

class TcpSocket final {
 public:
  // `stopping` (optional) is asked while waiting: once it is true no deadline lies more than
  // `stopping_timeout_ms` ahead, so a stop is not held up by a silent or slow collector.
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
  // Sends the whole buffer; starts the answer's deadline.
  bool SendAll(const std::string& bytes);
  // Half-closes, then reads until the peer closes (true), or fails on an error, at the deadline
  // or once the answer would pass `max_answer` bytes; bytes read stay in `answer` either way.
  bool ReceiveToEnd(std::string& answer, std::size_t max_answer);
  void Close();

 private:
  // Real time, not the test clock: the deadline bounds waits in the kernel (WSAPoll), which a test
  // clock moved on by other threads' sleeps would cut short while the peer is still answering.
  using Clock = std::chrono::steady_clock;

  // Waits for `events` until the deadline (drawn in once a stop is seen); true when ready.
  bool Wait(short events);

  SOCKET socket_ = INVALID_SOCKET;
  bool connected_ = false;
  std::uint32_t connect_timeout_us_;
  std::uint32_t receive_timeout_ms_;
  std::function<bool()> stopping_;
  std::uint32_t stopping_timeout_ms_;
  Clock::time_point deadline_;
  bool stop_seen_ = false;
};
