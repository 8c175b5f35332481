// What the test collector does with one connection, and the bytes of its answers. An answer is
// written from the protocol's byte tables: a socket response package whose body is the encrypted
// envelope with a "detail" attribute holding a response package with the given result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace collector {

struct Answer {
  enum class Kind {
    kResult,   // the request is read, then a response with `result` is sent
    kEmpty,    // the request is read, then the connection is closed without a byte
    kGarbage,  // the request is read, then bytes that are no response are sent
    kClose,    // the connection is closed at once, before the request is read
    kSilence,  // the request is read, then nothing is sent and the connection is held open
    kSlow,     // the request is read, then a response with result 0 is sent after `amount` ms
    kDrip,     // the request is read, then one byte is sent every 200 ms for as long as allowed
    kFlood,    // the request is read, then `amount` zero bytes are sent and the connection closed
    kBomb,     // the request is read, then a response whose body inflates to `amount` zero bytes
  };
  Kind kind = Kind::kResult;
  std::int32_t result = 0;
  std::uint32_t amount = 0;
};

// "result:N", "empty", "garbage", "close", "silence", "slow:MS", "drip", "flood:BYTES" or
// "bomb:BYTES".
std::optional<Answer> ParseAnswer(std::string_view text);

// A framed response (2 bytes, socket response package, 2 bytes) whose body is encrypted with the
// request's session key.
std::string BuildResultAnswer(std::int32_t result, std::string_view session_key);

// A framed response whose body is `gzipped` (any gzip stream) encrypted with the session key.
std::string BuildGzippedAnswer(std::string_view gzipped, std::string_view session_key);

// The plain envelope of a response: 4-byte length, fields 1 to 10, attributes in tag 7.
std::string BuildEnvelope(std::string_view detail_key, std::int32_t result);

}  // namespace collector
