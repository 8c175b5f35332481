// A CONNECT proxy on 127.0.0.1 for the proxy tests: whatever host a client asks for, the tunnel
// goes to the one loopback port it was made for (the test back end), so requests to an address
// that cannot be reached directly arrive there through the proxy. Records each CONNECT target.
// Owns its listening thread and one thread per tunnel; the destructor stops and joins them.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace proxy {

class TunnelProxy final {
 public:
  explicit TunnelProxy(int target_port);
  ~TunnelProxy();
  TunnelProxy(const TunnelProxy&) = delete;
  TunnelProxy& operator=(const TunnelProxy&) = delete;

  int Port() const { return port_; }
  std::vector<std::string> ConnectTargets() const;

 private:
  void AcceptLoop();
  void Serve(int client);

  int target_port_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::thread> tunnels_;
  std::vector<std::string> targets_;
};

}  // namespace proxy
