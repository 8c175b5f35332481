/*
 * Accepts loopback clients on one thread and gives each its own thread, which reads the request
 * head, records the CONNECT target, connects to the fixed port and copies bytes both ways until
 * either side ends. The threads share the stop flag, which they poll for, and the tunnel and
 * target lists, which the mutex guards.
 */
#include "proxy/tunnel_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace proxy {
namespace {

// Bounds each poll, so an idle thread sees the stop flag within about 50 ms.
constexpr int kPollMs = 50;

int ConnectLoopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE could
    // end the whole test process.
    const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

bool SendText(int fd, const std::string& text) { return SendAll(fd, text.data(), text.size()); }

}  // namespace

TunnelProxy::TunnelProxy(int target_port) : target_port_(target_port) {
  listener_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port in the address is still 0, so the system picks a free one and getsockname writes it
  // back.
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 16) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("tunnel proxy: cannot listen on 127.0.0.1");
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

TunnelProxy::~TunnelProxy() {
  stopping_ = true;
  // Once the acceptor has ended, no tunnel can be added and nothing polls the listener, so it can
  // be closed.
  acceptor_.join();
  close(listener_);
  std::vector<std::thread> tunnels;
  {
    std::lock_guard lock(mutex_);
    // The joins run outside the lock because a tunnel may still need the mutex to record its
    // target.
    tunnels.swap(tunnels_);
  }
  for (auto& tunnel : tunnels) tunnel.join();
}

std::vector<std::string> TunnelProxy::ConnectTargets() const {
  std::lock_guard lock(mutex_);
  return targets_;
}

void TunnelProxy::AcceptLoop() {
  while (!stopping_) {
    pollfd waiting{listener_, POLLIN, 0};
    if (poll(&waiting, 1, kPollMs) <= 0) continue;
    const int client = accept(listener_, nullptr, nullptr);
    if (client < 0) continue;
    std::lock_guard lock(mutex_);
    tunnels_.emplace_back([this, client] { Serve(client); });
  }
}

void TunnelProxy::Serve(int client) {
  std::string request;
  char buffer[16384];
  while (request.find("\r\n\r\n") == std::string::npos && !stopping_) {
    pollfd waiting{client, POLLIN, 0};
    if (poll(&waiting, 1, kPollMs) <= 0) continue;
    const ssize_t got = recv(client, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    request.append(buffer, static_cast<std::size_t>(got));
  }
  const auto line_end = request.find("\r\n");
  if (request.rfind("CONNECT ", 0) != 0 || line_end == std::string::npos) {
    SendText(client, "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n");
    close(client);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    // Skips the 8 characters of "CONNECT " and stops at the next space: in "CONNECT
    // example.test:443 HTTP/1.1" that space is at 24, so 16 characters remain, "example.test:443".
    // Stored before connecting, so a target answered with 502 is recorded too.
    targets_.push_back(request.substr(8, request.find(' ', 8) - 8));
  }
  const int upstream = ConnectLoopback(target_port_);
  if (upstream < 0) {
    SendText(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
    close(client);
    return;
  }
  SendText(client, "HTTP/1.1 200 Connection established\r\n\r\n");
  pollfd ends[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
  bool open = true;
  while (open && !stopping_) {
    if (poll(ends, 2, kPollMs) <= 0) continue;
    for (int i = 0; i < 2 && open; ++i) {
      if (!(ends[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t got = recv(ends[i].fd, buffer, sizeof buffer, 0);
      open = got > 0 && SendAll(ends[1 - i].fd, buffer, static_cast<std::size_t>(got));
    }
  }
  close(upstream);
  close(client);
}

}  // namespace proxy
