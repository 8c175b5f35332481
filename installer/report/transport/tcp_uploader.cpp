/*
 * Sends one payload over a fresh connection and collects the answer, stopping at the first step
 * that fails. The socket object closes the connection on each return path.
 */
#include <winsock2.h>

#include <cstring>
#include <optional>

#include "report/transport/tcp_socket.h"
#include "report/transport/telvar_uploader.h"
#include "report/transport/transport_mgr.h"

namespace {

// The first IPv4 address of `host` (thread-safe resolution); none when the name does not resolve
// (0.0.0.0 would reach whatever listens on this machine).
std::optional<sockaddr_in> Resolve(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  // Asking for IPv4 alone is what makes the cast of ai_addr to sockaddr_in valid.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::optional<sockaddr_in> address;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0 && found) {
    address.emplace();
    address->sin_family = AF_INET;
    address->sin_port = htons(port);
    address->sin_addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  }
  if (found) ::freeaddrinfo(found);
  return address;
}

}  // namespace

bool TcpUploader::Upload(const std::string& host, std::uint16_t port, const std::string& payload,
                         std::string& answer) {
  // Sampled once to choose the time-outs: 3 seconds each for connecting and for the exchange, or
  // half a second each during shutdown. The lambda asks again, so a stop during the upload is
  // noticed too.
  const bool running = TransportMgr::Instance().Running();
  TcpSocket socket(running ? 3000000u : 500000u, running ? 3000u : 500u,
                   [] { return !TransportMgr::Instance().Running(); });
  const std::optional<sockaddr_in> address = Resolve(host, port);
  if (!address || !socket.Connect(*address)) return false;
  if (!socket.SendAll(payload)) return false;
  return socket.ReceiveToEnd(answer, kMaxAnswerBytes);
}
