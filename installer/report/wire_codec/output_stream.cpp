/*
 * Encodes values as tagged elements at the end of one growing buffer, in the form that InputStream
 * reads. A value is a head followed by its payload, and the larger writers are built from
 * WriteHead, the integer writers and raw appends. Each step's status is checked before the next,
 * so writing stops at the first failure. Fields of a struct have to be written in ascending tag
 * order, because the reader gives up on a tag once it meets a higher one.
 */
#include "report/wire_codec/output_stream.h"

#include <cstdint>
#include <type_traits>

#include "report/wire_codec/string_map.h"
#include "report/wire_codec/struct.h"
#include "report/wire_codec/wire_codec.h"

namespace WireCodec {
namespace {

template <typename T>
int AppendBigEndian(ByteString& buffer, T value) {
  using U = std::make_unsigned_t<T>;
  // Shifting the unsigned form keeps the two's complement bits of negative values. The 16-bit
  // value 300 is 012C and goes out as 01 2C.
  const U bits = static_cast<U>(value);
  std::uint8_t bytes[sizeof(T)];
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    bytes[i] = static_cast<std::uint8_t>(bits >> (8 * (sizeof(T) - 1 - i)));
  }
  return buffer.Append(bytes, sizeof(T));
}

}  // namespace

int OutputStream::WriteHead(std::uint8_t type, std::uint8_t tag) {
  // Type 6 at tag 2 becomes 26. A high half of F is kept for the two-byte form below, where type 6
  // at tag 20 becomes F6 14.
  if (tag <= kLastShortTag) return buffer_.AppendByte(static_cast<std::uint8_t>((tag << 4) | type));
  const std::uint8_t head[2] = {static_cast<std::uint8_t>(0xF0 | type), tag};
  return buffer_.Append(head, sizeof(head));
}

int OutputStream::WriteBuf(const void* bytes, std::size_t length) { return buffer_.Append(bytes, length); }

int OutputStream::WriteChar(std::int8_t value, std::uint8_t tag) {
  // Zero is carried by the head type alone and takes no payload byte.
  if (value == 0) return WriteHead(kZero, tag);
  if (int status = WriteHead(kInt8, tag); status != kOk) return status;
  return buffer_.AppendByte(static_cast<std::uint8_t>(value));
}

int OutputStream::WriteShort(std::int16_t value, std::uint8_t tag) {
  if (value >= INT8_MIN && value <= INT8_MAX) return WriteChar(static_cast<std::int8_t>(value), tag);
  if (int status = WriteHead(kInt16, tag); status != kOk) return status;
  return AppendBigEndian(buffer_, value);
}

int OutputStream::WriteInt32(std::int32_t value, std::uint8_t tag) {
  if (value >= INT16_MIN && value <= INT16_MAX) return WriteShort(static_cast<std::int16_t>(value), tag);
  if (int status = WriteHead(kInt32, tag); status != kOk) return status;
  return AppendBigEndian(buffer_, value);
}

// Hands a value down to the next narrower writer while it fits: 5 ends in WriteChar with one
// payload byte, and 300 stops in WriteShort with two.
int OutputStream::WriteInt64(std::int64_t value, std::uint8_t tag) {
  if (value >= INT32_MIN && value <= INT32_MAX) return WriteInt32(static_cast<std::int32_t>(value), tag);
  if (int status = WriteHead(kInt64, tag); status != kOk) return status;
  return AppendBigEndian(buffer_, value);
}

int OutputStream::WriteLength(std::size_t length) {
  if (length < 256) return buffer_.AppendByte(static_cast<std::uint8_t>(length));
  if (length > UINT32_MAX) return kBadArgument;
  return AppendBigEndian(buffer_, static_cast<std::uint32_t>(length));
}

int OutputStream::WriteString(std::string_view text, std::uint8_t tag) {
  // The 256 limit must match the one in WriteLength, since the type tells the reader whether one
  // or four length bytes follow.
  if (int status = WriteHead(text.size() < 256 ? kShortText : kLongText, tag); status != kOk) return status;
  if (int status = WriteLength(text.size()); status != kOk) return status;
  return buffer_.Append(text);
}

int OutputStream::WriteMap(const StringMap& map, std::uint8_t tag) {
  if (int status = WriteHead(kMap, tag); status != kOk) return status;
  // The count travels as a signed 32-bit integer, and the reader refuses a negative one.
  if (map.Size() > static_cast<std::uint32_t>(INT32_MAX)) return kBadArgument;
  if (int status = WriteInt32(static_cast<std::int32_t>(map.Size()), 0); status != kOk) return status;
  // Each entry adds at most two heads and two 4-byte lengths to its texts.
  const std::size_t texts = map.Keys().DataSize() + map.Values().DataSize();
  if (int status = buffer_.Reserve(buffer_.size() + texts + 10 * std::size_t{map.Size()}); status != kOk) return status;
  // The entry "a" to "bc" is written as 06 01 61 and then 16 02 62 63.
  for (std::uint32_t i = 0; i < map.Size(); ++i) {
    if (int status = WriteString(map.Key(i), 0); status != kOk) return status;
    if (int status = WriteString(map.Value(i), 1); status != kOk) return status;
  }
  return kOk;
}

int OutputStream::WriteBytes(std::string_view bytes, std::uint8_t tag) {
  // The length is a signed 32-bit integer on the wire. Testing it before the first head leaves the
  // buffer unchanged on refusal.
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) return kBadArgument;
  if (int status = WriteHead(kBytes, tag); status != kOk) return status;
  if (int status = WriteHead(kInt8, 0); status != kOk) return status;
  // Three bytes at tag 1 start with 1D 00, followed by the length element 00 03.
  if (int status = WriteInt32(static_cast<std::int32_t>(bytes.size()), 0); status != kOk) return status;
  return buffer_.Append(bytes);
}

int OutputStream::WriteStruct(const Struct& record) {
  // The fields go straight into this buffer: the bytes are the same as writing them apart and
  // appending, without the copy.
  if (int status = WriteHead(kStructBegin, 0); status != kOk) return status;
  if (int status = record.WriteTo(*this); status != kOk) return status;
  // The end head has no length to patch: the reader finds the end of the struct by matching begin
  // and end heads.
  return WriteHead(kStructEnd, 0);
}

}  // namespace WireCodec
