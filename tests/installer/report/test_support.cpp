/*
 * Converts between bytes and readable hex, prepares a root holding the test collector's public
 * key, and plays a client over a plain loopback socket. SendFrame reports failures through the
 * fields of its result, so a test can tell an unsent frame from a missing answer.
 */
#include "test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <nlohmann/json.hpp>

#include "collector/test_keys.h"
#include "report/session_key.h"
#include "win32/system_root.h"

namespace wire_test {

std::string Hex(std::string_view text) {
  std::string bytes;
  int high = -1;
  for (const char c : text) {
    // Skips whatever is not a hex digit, but the letters a to f count as digits even inside words.
    // A digit left without a partner at the end is dropped.
    if (!std::isxdigit(static_cast<unsigned char>(c))) continue;
    const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10;
    if (high < 0) {
      high = digit;
    } else {
      bytes += static_cast<char>(high * 16 + digit);
      high = -1;
    }
  }
  return bytes;
}

std::string ToHex(std::string_view bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string text;
  // Unsigned, because a negative char would give a negative index into digits.
  for (const unsigned char b : bytes) {
    if (!text.empty()) text += ' ';
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

WireRootTest::WireRootTest() {
  platform::SystemRoot::Get().PatchMachine(
      {{"settings", {{std::string(SessionKey::kPublicKeySetting), collector::TestKeys().public_pem}}}});
}

Exchange SendFrame(std::uint16_t port, std::string_view frame, std::chrono::milliseconds receive_timeout) {
  Exchange result;
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return result;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
    std::size_t sent = 0;
    while (sent < frame.size()) {
      // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE and
      // end the test process.
      const ssize_t n = ::send(s, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    result.sent = sent == frame.size();
    ::shutdown(s, SHUT_WR);
    // One deadline covers the whole answer, so a peer that sends byte by byte cannot extend the
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + receive_timeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd waiting{s, POLLIN, 0};
      if (::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) break;
      char chunk[512];
      const ssize_t n = ::recv(s, chunk, sizeof(chunk), 0);
      // Zero is an orderly end and -1 an error such as a reset; both are recorded as closed.
      if (n <= 0) {
        result.closed = true;
        break;
      }
      result.answer.append(chunk, static_cast<std::size_t>(n));
    }
  }
  ::close(s);
  return result;
}

}  // namespace wire_test
