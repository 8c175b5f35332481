// Helpers of the wire tests: hex byte literals, a root whose collector settings point at the test
// key pair, and a loopback client that sends one frame the way the uploader does.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "fixtures/scratch_root.h"

namespace wire_test {

// "0A 06 00" -> the three bytes; blanks and commas are ignored.
std::string Hex(std::string_view text);
// The bytes as spaced upper-case hex, for readable failures.
std::string ToHex(std::string_view bytes);

// A scratch root whose "collector_public_key" is the test collector's public key, so the session
// key of this process is wrapped for the test collector.
class WireRootTest : public fixtures::RootTest {
 protected:
  WireRootTest();
};

struct Exchange {
  bool sent = false;       // connected and the whole frame went out
  bool closed = false;     // the collector closed the connection (end of stream)
  std::string answer;      // bytes received before the end or the time-out
};

// Connects to 127.0.0.1:port, sends `frame`, half-closes and reads until the collector closes
// or `receive_timeout` passes.
Exchange SendFrame(std::uint16_t port, std::string_view frame, std::chrono::milliseconds receive_timeout);

}  // namespace wire_test
