/*
 * Decodes tagged binary elements from a private copy of the input. A typed read calls SeekField,
 * which skips lower tags and leaves the position just after the wanted head, then checks
 * head_type_ and takes the payload. Containers are measured with the same skipping code, and their
 * items are copied out still encoded. The position and the last parsed head are shared by all
 * these steps, so any nested head read overwrites head_type_ and head_tag_. Fields have to be read
 * in ascending tag order, because the position does not go back.
 */
#include "report/wire_codec/input_stream.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "report/wire_codec/element_array.h"
#include "report/wire_codec/string_map.h"
#include "report/wire_codec/struct.h"
#include "report/wire_codec/wire_codec.h"

namespace WireCodec {
namespace {

// The bytes 01 2C give 1 * 256 + 44 = 300. count must be at most 8, or the leading bytes are
// shifted out of the result.
std::uint64_t BigEndian(const std::uint8_t* bytes, std::size_t count) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < count; ++i) value = (value << 8) | bytes[i];
  return value;
}

}  // namespace

// Leaves depth_ as it is; ReadStruct sets the depth of its inner stream before calling this and
// relies on it staying.
int InputStream::SetBuffer(const void* bytes, std::int64_t length) {
  if (length < 0 || (bytes == nullptr && length != 0)) return kBadArgument;
  if (int status = buffer_.Assign(bytes, static_cast<std::size_t>(length)); status != kOk) return status;
  position_ = 0;
  return kOk;
}

// Returns kDecodeError so that a caller can record the text and leave in one statement. vsnprintf
// cuts the text to message_ and ends it with a NUL.
int InputStream::Fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(message_, sizeof(message_), format, args);
  va_end(args);
  return kDecodeError;
}

int InputStream::Overflow() { return Fail("buffer overflow when peekBuf, over %u.", buffer_.size()); }

// count is 64 bits wide so that a length taken from the input is compared before it is narrowed;
// once it is within Left() the cast loses nothing.
int InputStream::Advance(std::uint64_t count) {
  if (count > Left()) return Overflow();
  position_ += static_cast<std::uint32_t>(count);
  return kOk;
}

int InputStream::Take(void* out, std::uint64_t count) {
  if (count > Left()) return Overflow();
  std::memcpy(out, buffer_.data() + position_, count);
  position_ += static_cast<std::uint32_t>(count);
  return kOk;
}

// The low four bits of the first byte are the type and the high four the tag; a high part of 15
// means that the tag is in the next byte. So 26 is type 6 at tag 2, and F6 14 is type 6 at tag 20.
// Success is 1 or 2 and failure is negative, hence the "size < 0" tests in the callers.
int InputStream::PeekHead() {
  if (Left() < 1) return Overflow();
  const std::uint8_t first = buffer_.data()[position_];
  head_type_ = first & 0x0F;
  if (first < 0xF0) {
    head_tag_ = first >> 4;
    head_size_ = 1;
  } else {
    if (Left() < 2) return Overflow();
    head_tag_ = buffer_.data()[position_ + 1];
    head_size_ = 2;
  }
  return head_size_;
}

int InputStream::PeekBuf(void* out, std::size_t length, std::size_t offset) {
  // offset is checked first, so Left() - offset cannot wrap below zero.
  if (offset > Left() || length > Left() - offset) return Overflow();
  std::memcpy(out, buffer_.data() + position_ + offset, length);
  return kOk;
}

// Stops in front of the matching head without consuming it. Elements of lower tags are lost to
// later reads.
int InputStream::SkipToTag(std::uint8_t tag) {
  for (;;) {
    if (int size = PeekHead(); size < 0) return size;
    if (head_tag_ == tag) return kOk;
    // Tags ascend within a struct, so a higher tag proves that the field is missing. The position
    // stays at that head, where the read of a later field can still find it.
    if (head_tag_ > tag || head_type_ == kStructEnd) return Fail("tag %d not found", head_tag_);
    position_ += head_size_;
    if (int status = SkipPayload(head_type_, depth_); status != kOk) return status;
  }
}

int InputStream::SeekField(std::uint8_t tag, bool required) {
  if (SkipToTag(tag) != kOk) {
    // Running out of bytes also counts as absent here: the stream that ReadStruct builds ends
    // before the struct's end head, so a missing last field shows up as an overflow.
    if (!required) return kFieldAbsent;
    return Fail("require field not exist, tag: %d", tag);
  }
  position_ += head_size_;
  return kOk;
}

// Expects the position to be inside a struct body, and moves past the end head that closes it.
int InputStream::SkipToStructEnd() { return SkipStructBody(depth_, nullptr); }

int InputStream::SkipField(std::uint8_t type) { return SkipPayload(type, depth_); }

int InputStream::SkipElement(int depth) {
  if (int size = PeekHead(); size < 0) return size;
  position_ += head_size_;
  return SkipPayload(head_type_, depth);
}

// Starts after a struct's begin head and counts levels instead of recursing for directly nested
// structs. For 0A 0B 0B the level goes 1, 2, 1, 0, and the last byte is the matching end.
// end_head_position, when given, receives the offset of that end head, while position_ ends up
// behind it.
int InputStream::SkipStructBody(int depth, std::uint32_t* end_head_position) {
  int level = 1;
  for (;;) {
    // Checked on every pass, so a long run of begin heads stops at the limit.
    if (depth + level > kMaxNesting) return Fail("nesting deeper than %d", kMaxNesting);
    const std::uint32_t head_position = position_;
    if (int size = PeekHead(); size < 0) return size;
    position_ += head_size_;
    if (head_type_ == kStructBegin) {
      ++level;
    } else if (head_type_ == kStructEnd) {
      if (--level == 0) {
        if (end_head_position != nullptr) *end_head_position = head_position;
        return kOk;
      }
    } else if (int status = SkipPayload(head_type_, depth + level); status != kOk) {
      return status;
    }
  }
}

// Nothing can be skipped on the way to tag 0, so the count must be the very next element. It goes
// through ReadInt32 and therefore accepts any narrower integer form, and it overwrites head_type_.
int InputStream::ReadCount(std::int64_t& count) {
  std::int32_t value = 0;
  if (int status = ReadInt32(value, 0, true); status != kOk) return status;
  count = value;
  return kOk;
}

// Expects the head to be consumed already. Maps and lists recurse through SkipElement with depth +
// 1, so the test below bounds the call stack as well as the nesting.
int InputStream::SkipPayload(std::uint8_t type, int depth) {
  if (depth > kMaxNesting) return Fail("nesting deeper than %d", kMaxNesting);
  switch (type) {
    case kInt8: return Advance(1);
    case kInt16: return Advance(2);
    case kInt32:
    case kFloat: return Advance(4);
    case kInt64:
    case kDouble: return Advance(8);
    case kStructEnd:
    case kZero: return kOk;
    case kShortText: {
      std::uint8_t length = 0;
      if (int status = Take(&length, 1); status != kOk) return status;
      return Advance(length);
    }
    case kLongText: {
      std::uint8_t length[4];
      if (int status = Take(length, 4); status != kOk) return status;
      return Advance(BigEndian(length, 4));
    }
    case kMap:
    case kList: {
      std::int64_t count = 0;
      if (int status = ReadCount(count); status != kOk) return status;
      // A map entry is two elements, a key and a value. count comes from 32 bits, so doubling it
      // cannot overflow 64.
      const std::int64_t elements = type == kMap ? 2 * count : count;
      // Every element takes at least one byte, so a larger count cannot be honest.
      if (count < 0 || static_cast<std::uint64_t>(elements) > Left()) {
        return Fail("skipField invalid count: %lld", static_cast<long long>(count));
      }
      for (std::int64_t i = 0; i < elements; ++i) {
        if (int status = SkipElement(depth + 1); status != kOk) return status;
      }
      return kOk;
    }
    case kStructBegin: return SkipStructBody(depth + 1, nullptr);
    case kBytes: {
      // A byte block carries a second head for its item type, then the length as an integer
      // element, then the raw bytes.
      if (int size = PeekHead(); size < 0) return size;
      position_ += head_size_;
      if (head_type_ != kInt8) return Fail("skipField with invalid type, type value: %d, %d.", kBytes, head_type_);
      std::int32_t length = 0;
      if (int status = ReadInt32(length, 0, true); status != kOk) return status;
      if (length < 0) return Fail("skipField invalid size: %d", length);
      return Advance(static_cast<std::uint64_t>(length));
    }
    default: return Fail("skipField with invalid type, type value:%d.", type);
  }
}

// Reads an integer stored in any width up to widest, as the writer narrows values. An absent
// optional field returns kOk with out untouched.
int InputStream::ReadInteger(std::int64_t& out, std::uint8_t tag, bool required, std::uint8_t widest,
                             const char* name) {
  const int sought = SeekField(tag, required);
  if (sought == kFieldAbsent) return kOk;
  if (sought != kOk) return sought;
  // A zero is its head alone, with no payload to take.
  if (head_type_ == kZero) {
    out = 0;
    return kOk;
  }
  if (head_type_ > widest) return Fail("read '%s' type mismatch, tag: %d, get type: %d.", name, tag, head_type_);
  // The integer types are numbered 0 to 3 in order of size, so the shift gives 1, 2, 4 or 8 bytes.
  // The type check above keeps the width within bytes[8].
  const std::size_t width = std::size_t{1} << head_type_;
  std::uint8_t bytes[8];
  if (int status = Take(bytes, width); status != kOk) return status;
  const std::uint64_t raw = BigEndian(bytes, width);
  // Sign-extend the narrower form.
  const unsigned shift = 64 - 8 * static_cast<unsigned>(width);
  // For the single byte FE the shift is 56: the left shift puts its sign bit at bit 63, and the
  // signed right shift brings back -2.
  out = static_cast<std::int64_t>(raw << shift) >> shift;
  return kOk;
}

int InputStream::ReadChar(std::int8_t& out, std::uint8_t tag) {
  // Starts from the caller's value, so an absent field writes the same value back. The same holds
  // for ReadShort and ReadInt32.
  std::int64_t value = out;
  if (int status = ReadInteger(value, tag, false, kInt8, "Char"); status != kOk) return status;
  out = static_cast<std::int8_t>(value);
  return kOk;
}

int InputStream::ReadShort(std::int16_t& out, std::uint8_t tag, bool required) {
  std::int64_t value = out;
  if (int status = ReadInteger(value, tag, required, kInt16, "Short"); status != kOk) return status;
  out = static_cast<std::int16_t>(value);
  return kOk;
}

int InputStream::ReadInt32(std::int32_t& out, std::uint8_t tag, bool required) {
  std::int64_t value = out;
  if (int status = ReadInteger(value, tag, required, kInt32, "Int32"); status != kOk) return status;
  out = static_cast<std::int32_t>(value);
  return kOk;
}

int InputStream::ReadInt64(std::int64_t& out, std::uint8_t tag) {
  return ReadInteger(out, tag, true, kInt64, "Int64");
}

int InputStream::ReadString(ByteString& out, std::uint8_t tag, bool required) {
  const int sought = SeekField(tag, required);
  if (sought == kFieldAbsent) return kOk;
  if (sought != kOk) return sought;
  std::uint64_t length = 0;
  if (head_type_ == kShortText) {
    std::uint8_t byte = 0;
    if (int status = Take(&byte, 1); status != kOk) return status;
    length = byte;
  } else if (head_type_ == kLongText) {
    std::uint8_t bytes[4];
    if (int status = Take(bytes, 4); status != kOk) return status;
    length = BigEndian(bytes, 4);
    // This limit applies even when the bytes are there; whether they are is tested after both
    // length forms have been read.
    if (length > kMaxLongText) {
      return Fail("invalid string size, tag: %d, size: %d", tag, static_cast<std::int32_t>(length));
    }
  } else {
    return Fail("read 'string' type mismatch, tag: %d, get type: %d.", tag, head_type_);
  }
  // Must come before Assign, which would otherwise copy from beyond the buffer.
  if (length > Left()) return Overflow();
  if (int status = out.Assign(buffer_.data() + position_, length); status != kOk) return status;
  position_ += static_cast<std::uint32_t>(length);
  return kOk;
}

int InputStream::ReadMap(StringMap& out, std::uint8_t tag, bool required) {
  const int sought = SeekField(tag, required);
  if (sought == kFieldAbsent) return kOk;
  if (sought != kOk) return sought;
  if (head_type_ != kMap) return Fail("read 'map' type mismatch, tag: %d, get type: %d.", tag, head_type_);
  std::int64_t count = 0;
  if (int status = ReadCount(count); status != kOk) return status;
  // Each entry needs at least two bytes: a count of 3 with 5 bytes left is refused before the loop
  // starts.
  if (count < 0 || static_cast<std::uint64_t>(2 * count) > Left()) {
    return Fail("invalid map, tag: %d, size: %d", tag, static_cast<std::int32_t>(count));
  }
  const char* base = reinterpret_cast<const char*>(buffer_.data());
  for (std::int64_t i = 0; i < count; ++i) {
    // Skipping serves to measure: the key lies between the first two positions, and the value runs
    // from the second to where the skip ended. out is not cleared here, and entries appended
    // before a failure stay in it.
    const std::uint32_t key_start = position_;
    if (int status = SkipElement(depth_ + 1); status != kOk) return status;
    const std::uint32_t value_start = position_;
    if (int status = SkipElement(depth_ + 1); status != kOk) return status;
    const std::string_view key(base + key_start, value_start - key_start);
    const std::string_view value(base + value_start, position_ - value_start);
    if (int status = out.Append(key, value); status != kOk) return status;
  }
  return kOk;
}

int InputStream::ReadBytes(ByteString& out, std::uint8_t tag) {
  if (int status = SeekField(tag, true); status != kOk) return status;
  // Kept apart because PeekHead and ReadInt32 below overwrite head_type_, and the messages need
  // the outer type.
  const std::uint8_t outer_type = head_type_;
  if (outer_type != kBytes) return Fail("type mismatch, tag: %d, type: %d", tag, outer_type);
  if (int size = PeekHead(); size < 0) return size;
  position_ += head_size_;
  if (head_type_ != kInt8) return Fail("type mismatch, tag: %d, type: %d, %d", tag, outer_type, head_type_);
  std::int32_t length = 0;
  if (int status = ReadInt32(length, 0, true); status != kOk) return status;
  if (length < 0) return Fail("invalid size, tag: %d, type: %d, %d, size: %d", tag, outer_type, kInt8, length);
  if (static_cast<std::uint64_t>(length) > Left()) return Overflow();
  if (int status = out.Assign(buffer_.data() + position_, static_cast<std::size_t>(length)); status != kOk) {
    return status;
  }
  position_ += static_cast<std::uint32_t>(length);
  return kOk;
}

int InputStream::ReadStructList(ElementArray& out, std::uint8_t tag) {
  if (int status = SeekField(tag, true); status != kOk) return status;
  if (head_type_ != kList) return Fail("read 'vector' type mismatch, tag: %d, get type: %d.", tag, head_type_);
  std::int64_t count = 0;
  if (int status = ReadCount(count); status != kOk) return status;
  if (count < 0 || static_cast<std::uint64_t>(count) > Left()) {
    return Fail("invalid size, tag: %d, type: %d, size: %d", tag, kList, static_cast<std::int32_t>(count));
  }
  const char* base = reinterpret_cast<const char*>(buffer_.data());
  for (std::int64_t i = 0; i < count; ++i) {
    // The start is taken before the item's head, so the slice handed to Append includes it.
    const std::uint32_t start = position_;
    if (int status = SkipElement(depth_ + 1); status != kOk) return status;
    if (int status = out.Append(std::string_view(base + start, position_ - start)); status != kOk) return status;
  }
  return kOk;
}

// Finds the end of the struct first and then decodes a copy of its body. This stream is already
// past the end head when out reads its fields, so fields that out leaves unread do not disturb
// what follows.
int InputStream::ReadStruct(Struct& out, std::uint8_t tag) {
  if (int status = SeekField(tag, true); status != kOk) return status;
  if (head_type_ != kStructBegin) {
    return Fail("read 'struct' type mismatch, tag: %d, get type: %d.", tag, head_type_);
  }
  const std::uint32_t start = position_;
  std::uint32_t end_head = 0;
  if (int status = SkipStructBody(depth_ + 1, &end_head); status != kOk) return status;
  InputStream fields;
  // Carrying the depth over makes the nesting limit count from the outermost stream, not afresh in
  // each copy.
  fields.depth_ = depth_ + 1;
  if (int status = fields.SetBuffer(buffer_.data() + start, end_head - start); status != kOk) return status;
  const int status = out.ReadFrom(fields);
  // The text was written in the inner stream, which goes away on return. Other statuses do not
  // come with a decode message.
  if (status == kDecodeError) std::memcpy(message_, fields.message_, sizeof(message_));
  return status;
}

}  // namespace WireCodec
