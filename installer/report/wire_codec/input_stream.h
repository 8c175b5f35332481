// WireCodec::InputStream: the codec's reader over its own copy of the input. A typed read finds
// its field by tag, skipping elements of lower tags, and returns a codec status; an optional field
// that is absent reads as success with the output unchanged. The input is untrusted (it comes
// from the collector): every advance is checked against the bytes left, counts and sizes are
// taken in 64 bits, nesting is limited to kMaxNesting, so bad input is a decode error (-3) with a
// short message, never an out-of-bounds read or an unbounded loop. One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "report/wire_codec/byte_string.h"

namespace WireCodec {

class ElementArray;
class StringMap;
class Struct;

class InputStream final {
 public:
  InputStream() = default;
  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;

  // Copies the bytes and starts at position 0; kBadArgument on a negative length.
  int SetBuffer(const void* bytes, std::int64_t length);

  // Reads the head at the position into the scratch without moving; returns its size (1 or 2).
  int PeekHead();
  // Copies `length` bytes starting `offset` bytes after the position, without moving.
  int PeekBuf(void* out, std::size_t length, std::size_t offset);

  int SkipToTag(std::uint8_t tag);
  int SkipToStructEnd();
  // Skips the payload of an element whose head was consumed.
  int SkipField(std::uint8_t type);
  // Finds the field and moves past its head; kFieldAbsent for a missing optional field.
  int SeekField(std::uint8_t tag, bool required);

  int ReadChar(std::int8_t& out, std::uint8_t tag);
  int ReadShort(std::int16_t& out, std::uint8_t tag, bool required);
  int ReadInt32(std::int32_t& out, std::uint8_t tag, bool required);
  int ReadInt64(std::int64_t& out, std::uint8_t tag);
  int ReadString(ByteString& out, std::uint8_t tag, bool required);
  // Appends each entry's key and value as complete encoded elements (head included).
  int ReadMap(StringMap& out, std::uint8_t tag, bool required);
  int ReadBytes(ByteString& out, std::uint8_t tag);
  // Appends each item as a complete encoded element (head included).
  int ReadStructList(ElementArray& out, std::uint8_t tag);
  int ReadStruct(Struct& out, std::uint8_t tag = 0);

  std::uint8_t HeadType() const { return head_type_; }
  std::uint8_t HeadTag() const { return head_tag_; }
  std::uint32_t Position() const { return position_; }
  // The last decode error, cut to 31 characters.
  const char* Message() const { return message_; }

 private:
  std::uint64_t Left() const { return buffer_.size() - position_; }
  int Fail(const char* format, ...) __attribute__((format(printf, 2, 3)));
  int Overflow();
  int Advance(std::uint64_t count);
  int Take(void* out, std::uint64_t count);
  int ReadInteger(std::int64_t& out, std::uint8_t tag, bool required, std::uint8_t widest, const char* name);
  // The entry count of a map or list (an integer at tag 0); the caller checks it against the
  // bytes left.
  int ReadCount(std::int64_t& count);
  int SkipElement(int depth);
  int SkipPayload(std::uint8_t type, int depth);
  int SkipStructBody(int depth, std::uint32_t* end_head_position);

  ByteString buffer_;
  std::uint32_t position_ = 0;
  char message_[32] = {};
  std::uint8_t head_type_ = 0;
  std::uint8_t head_tag_ = 0;
  std::uint8_t head_size_ = 0;
  int depth_ = 0;
};

}  // namespace WireCodec
