/*
 * Runs a loopback server that plays a script of answers to its connections. The accept thread
 * picks an Answer for each connection and starts a worker, which reads the frame, decodes it,
 * records it, answers and then calls the listener. One mutex guards the received frames, the
 * connection count and the worker list, and its condition variable wakes both WaitFor and answers
 * that are being held. Stop sets a flag that the loops and holds watch, then joins the accept
 * thread before the workers.
 */
#include "collector/collector.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "collector/package_crypto.h"

namespace collector {
namespace {

constexpr std::size_t kMaxFrame = 1 << 20;
constexpr int kPollMs = 50;
// How long a silent answer holds the connection open at most.
constexpr auto kSilenceHold = std::chrono::seconds(10);
constexpr auto kReadTimeout = std::chrono::seconds(10);
// A dripping answer: one byte this often, for at most this long.
constexpr auto kDripEvery = std::chrono::milliseconds(200);
constexpr auto kDripHold = std::chrono::milliseconds(20000);

// A send may take only part of the bytes, so the loop goes on from where it stopped. MSG_NOSIGNAL
// turns a peer that has gone into an error return; otherwise SIGPIPE could end the process. A
// failure just ends the answer.
void SendAll(int socket, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

}  // namespace

Collector::Collector(std::string private_key_pem, std::vector<Answer> script, std::uint16_t port, Listener on_received)
    : private_key_pem_(std::move(private_key_pem)), script_(std::move(script)), on_received_(std::move(on_received)) {
  // Made ahead: a bomb must come as fast as any answer, however slow the machine.
  for (const Answer& answer : script_) {
    // Scripted bombs of equal size share one stream.
    if (answer.kind == Answer::Kind::kBomb && !bombs_.count(answer.amount)) {
      bombs_[answer.amount] = package_crypto::Gzip(std::string(answer.amount, '\0'));
    }
  }
  listen_socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_socket_ < 0) throw std::runtime_error("socket failed");
  const int one = 1;
  ::setsockopt(listen_socket_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  socklen_t length = sizeof(address);
  if (::bind(listen_socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listen_socket_, 64) != 0 ||
      ::getsockname(listen_socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listen_socket_);
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port));
  }
  // With port 0 the system chooses, and getsockname has put the real port into `address`.
  port_ = ntohs(address.sin_port);
  // Started last, because the thread uses the socket, the script and the bombs. The script and the
  // bombs do not change after this, so workers read them without the lock.
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

Collector::~Collector() { Stop(); }

void Collector::Stop() {
  {
    // The flag is set under the mutex so that a waiter cannot check it, miss the notification and
    // then sleep out its full time.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  // Only the accept thread adds workers, so once it has ended the swap below collects them all.
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
  // Joined without the lock, since a worker needs the mutex to record its frame or to leave a
  // hold.
  for (auto& worker : workers) worker.join();
  if (listen_socket_ >= 0) {
    ::close(listen_socket_);
    // Together with the joinable check and the emptied worker list, this lets the destructor call
    // Stop again after an explicit Stop.
    listen_socket_ = -1;
  }
}

std::vector<Received> Collector::WaitFor(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // A timeout is not reported: the caller must compare the size of the returned list with `count`.
  changed_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
  return received_;
}

std::size_t Collector::Connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

void Collector::AcceptLoop() {
  while (!stopping_) {
    pollfd waiting{listen_socket_, POLLIN, 0};
    // The short poll brings the loop back to `stopping_` at least every 50 ms when nobody
    // connects.
    if (::poll(&waiting, 1, kPollMs) <= 0) continue;
    const int socket = ::accept4(listen_socket_, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket < 0) continue;
    std::lock_guard lock(mutex_);
    // Answers go by order of acceptance. With a script of two, connections 0 and 1 take them and
    // connection 2 gets the default Answer, a response with result 0.
    const Answer answer = connections_ < script_.size() ? script_[connections_] : Answer{};
    ++connections_;
    workers_.emplace_back([this, socket, answer] { Serve(socket, answer); });
  }
}

bool Collector::ReadToEnd(int socket, std::string& frame) {
  const auto deadline = std::chrono::steady_clock::now() + kReadTimeout;
  char chunk[4096];
  // The size is checked before each read, so a frame may pass 1 MiB by up to one chunk; it then
  // counts as incomplete.
  while (!stopping_ && std::chrono::steady_clock::now() < deadline && frame.size() <= kMaxFrame) {
    pollfd waiting{socket, POLLIN, 0};
    if (::poll(&waiting, 1, kPollMs) <= 0) continue;
    const ssize_t n = ::recv(socket, chunk, sizeof(chunk), 0);
    // The sender's end of stream is the only successful way out, so a client must shut down its
    // sending side before it can expect an answer.
    if (n == 0) return true;
    if (n < 0) return false;
    frame.append(chunk, static_cast<std::size_t>(n));
  }
  return false;
}

void Collector::Serve(int socket, Answer answer) {
  // Such a connection counts in Connections but adds nothing to what WaitFor returns, and the
  // listener is not called.
  if (answer.kind == Answer::Kind::kClose) {
    ::close(socket);
    return;
  }
  Received received;
  const bool whole = ReadToEnd(socket, received.frame);
  if (whole) {
    received.event = DecodeFrame(received.frame, private_key_pem_, received.error);
  } else {
    received.error = "connection ended without a complete request";
  }
  // The key exists only for a decoded frame. Without it the result, slow and bomb answers send
  // nothing, while the other kinds do not depend on it.
  const std::optional<std::string> session_key =
      received.event ? std::optional<std::string>(received.event->session_key) : std::nullopt;
  {
    std::lock_guard lock(mutex_);
    // Recorded before the answer goes out, so a client that has its answer will find its frame in
    // WaitFor.
    received_.push_back(received);
  }
  changed_.notify_all();
  SendAnswer(socket, answer, session_key);
  ::close(socket);
  // Only now: a listener that blocks (its reader is slow) must not hold the answer.
  if (on_received_) on_received_(received);
}

void Collector::SendAnswer(int socket, const Answer& answer, const std::optional<std::string>& session_key) {
  // Waits up to `duration`, less when the collector stops; false when it stops.
  const auto hold = [this](std::chrono::milliseconds duration) {
    // Waiting releases the mutex, so other connections go on being served during a hold.
    std::unique_lock lock(mutex_);
    return !changed_.wait_for(lock, duration, [&] { return stopping_.load(); });
  };
  switch (answer.kind) {
    case Answer::Kind::kResult:
      if (session_key) SendAll(socket, BuildResultAnswer(answer.result, *session_key));
      break;
    case Answer::Kind::kSlow:
      if (hold(std::chrono::milliseconds(answer.amount)) && session_key) {
        SendAll(socket, BuildResultAnswer(0, *session_key));
      }
      break;
    case Answer::Kind::kDrip:
      // 20000 ms in steps of 200 ms gives at most 100 bytes, the first one after 200 ms.
      for (auto left = kDripHold; left.count() > 0 && hold(kDripEvery); left -= kDripEvery) {
        if (::send(socket, "x", 1, MSG_NOSIGNAL) != 1) break;
      }
      break;
    case Answer::Kind::kFlood:
      for (std::uint32_t sent = 0; sent < answer.amount && !stopping_;) {
        // Sent in pieces of at most 64 KiB, so a large amount needs no buffer of its size: 100000
        // bytes are offered as 65536 and then 34464 if the first piece is taken whole.
        const std::string zeros(std::min<std::uint32_t>(answer.amount - sent, 1 << 16), '\0');
        const ssize_t n = ::send(socket, zeros.data(), zeros.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::uint32_t>(n);
      }
      break;
    case Answer::Kind::kBomb:
      if (session_key) SendAll(socket, BuildGzippedAnswer(bombs_.at(answer.amount), *session_key));
      break;
    // The explicit length is needed because the first byte is zero. The length field, 12, and the
    // CR LF are right, so only the content is wrong.
    case Answer::Kind::kGarbage: SendAll(socket, std::string("\x00\x0cgarbage!\r\n", 12)); break;
    case Answer::Kind::kSilence: {
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, kSilenceHold, [&] { return stopping_.load(); });
      break;
    }
    case Answer::Kind::kEmpty:
    case Answer::Kind::kClose: break;
  }
}

}  // namespace collector
