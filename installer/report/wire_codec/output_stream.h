// WireCodec::OutputStream: the codec's writer. Every write appends one element (or raw bytes) to
// the stream's own buffer and returns a codec status; integers are big-endian and narrowed to the
// smallest type that holds the value. On a failure what was already appended stays, and the
// caller discards the whole buffer. Owns its buffer; one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "report/wire_codec/byte_string.h"

namespace WireCodec {

class StringMap;
class Struct;

class OutputStream final {
 public:
  OutputStream() = default;
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;

  int WriteHead(std::uint8_t type, std::uint8_t tag);
  int WriteBuf(const void* bytes, std::size_t length);
  int WriteChar(std::int8_t value, std::uint8_t tag);
  int WriteShort(std::int16_t value, std::uint8_t tag);
  int WriteInt32(std::int32_t value, std::uint8_t tag);
  int WriteInt64(std::int64_t value, std::uint8_t tag);
  // Type 6 below 256 bytes, else type 7.
  int WriteString(std::string_view text, std::uint8_t tag);
  // A bare length: one byte below 256, else 4 big-endian bytes.
  int WriteLength(std::size_t length);
  // A text-to-text map: count (tag 0), then key (tag 0) and value (tag 1) texts.
  int WriteMap(const StringMap& map, std::uint8_t tag);
  // A byte block: head type 13, the byte 0x00, the length (tag 0), the raw bytes.
  int WriteBytes(std::string_view bytes, std::uint8_t tag);
  // A nested struct, always at tag 0: head 0x0A, the struct's fields, head 0x0B.
  int WriteStruct(const Struct& record);

  const ByteString& Buffer() const { return buffer_; }
  ByteString& Buffer() { return buffer_; }

 private:
  ByteString buffer_;
};

}  // namespace WireCodec
