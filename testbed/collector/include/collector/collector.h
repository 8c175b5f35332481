// The test analytics collector: listens on 127.0.0.1 (port 0 = chosen by the system), reads one
// frame per connection up to the sender's end of stream, decodes it (frame_decoder.h), records it
// and answers as its script says: one Answer per connection in order, then "result:0" for every
// later one. Owns its listening thread and one thread per connection; Stop (or the destructor)
// ends and joins all of them. Public members are thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "collector/answer.h"
#include "collector/frame_decoder.h"

namespace collector {

struct Received {
  std::string frame;                  // the bytes read from the connection
  std::optional<DecodedEvent> event;  // empty when decoding failed
  std::string error;                  // why decoding failed
};

class Collector final {
 public:
  // Called on the connection's thread once the frame is recorded and answered: a listener that
  // blocks holds no answer.
  using Listener = std::function<void(const Received&)>;

  // Throws std::runtime_error when it cannot listen.
  Collector(std::string private_key_pem, std::vector<Answer> script, std::uint16_t port = 0,
            Listener on_received = {});
  ~Collector();
  Collector(const Collector&) = delete;
  Collector& operator=(const Collector&) = delete;

  std::uint16_t Port() const { return port_; }
  // Waits until `count` frames were received or `timeout` passed; returns what was received.
  std::vector<Received> WaitFor(std::size_t count, std::chrono::milliseconds timeout);
  // Number of connections accepted so far.
  std::size_t Connections() const;
  void Stop();

 private:
  void AcceptLoop();
  void Serve(int socket, Answer answer);
  // Sends what the script says for this connection (holding it first for slow, drip, silence).
  void SendAnswer(int socket, const Answer& answer, const std::optional<std::string>& session_key);
  bool ReadToEnd(int socket, std::string& frame);

  std::string private_key_pem_;
  std::vector<Answer> script_;
  std::map<std::uint32_t, std::string> bombs_;  // gzip streams of the script's bombs, by size
  Listener on_received_;
  int listen_socket_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Received> received_;
  std::size_t connections_ = 0;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace collector
