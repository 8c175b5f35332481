/*
 * Decodes the decrypted, inflated answer in two passes. The first reads the length and the
 * numbered fields, and the second opens the bytes found at tag 7 as an encoding of their own and
 * turns the map inside into attributes. The passes must run in that order, since ReadAttributes
 * works only on what the first one left in bytes_7.
 */
#include "report/response_envelope.h"

#include "report/wire_codec/input_stream.h"
#include "report/wire_codec/wire_codec.h"

namespace {

// Returns at the first failure, so a fault before tag 7 leaves bytes_7 as it was, while one after
// it does not affect the attributes.
int ReadFields(WireCodec::InputStream& in, ResponseEnvelope& out) {
  int status = WireCodec::kOk;
  if ((status = in.ReadShort(out.short_1, 1, true)) != WireCodec::kOk) return status;
  if ((status = in.ReadChar(out.char_2, 2)) != WireCodec::kOk) return status;
  if ((status = in.ReadInt32(out.int_3, 3, false)) != WireCodec::kOk) return status;
  if ((status = in.ReadInt32(out.int_4, 4, true)) != WireCodec::kOk) return status;
  if ((status = in.ReadString(out.text_5, 5, true)) != WireCodec::kOk) return status;
  if ((status = in.ReadString(out.text_6, 6, true)) != WireCodec::kOk) return status;
  if ((status = in.ReadBytes(out.bytes_7, 7)) != WireCodec::kOk) return status;
  if ((status = in.ReadInt32(out.int_8, 8, false)) != WireCodec::kOk) return status;
  if ((status = in.ReadMap(out.map_9, 9, false)) != WireCodec::kOk) return status;
  return in.ReadMap(out.map_10, 10, false);
}

}  // namespace

int ResponseEnvelope::Decode(std::string_view plain, ResponseEnvelope& out) {
  if (plain.size() < 4) return WireCodec::kDecodeError;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(plain.data());
  // Each byte is widened to 32 bits before its shift. The bytes 00 00 01 2C give 300.
  out.length = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
               (std::uint32_t{bytes[2]} << 8) | bytes[3];
  WireCodec::InputStream in;
  if (int status = in.SetBuffer(plain.data() + 4, static_cast<std::int64_t>(plain.size() - 4));
      status != WireCodec::kOk) {
    return status;
  }
  // A field that cannot be read ends the field list; the attributes still come from tag 7.
  ReadFields(in, out);
  // The status tells only how the attributes went; a failure among the numbered fields is not
  // reported.
  return out.ReadAttributes();
}

int ResponseEnvelope::ReadAttributes() {
  attributes.Clear();
  WireCodec::InputStream in;
  if (int status = in.SetBuffer(bytes_7.data(), bytes_7.size()); status != WireCodec::kOk) return status;
  const int sought = in.SeekField(0, false);
  // No map at all is a valid answer with no attributes, unlike a field of another type, which is
  // an error.
  if (sought == WireCodec::kFieldAbsent) return WireCodec::kOk;
  if (sought != WireCodec::kOk) return sought;
  if (in.HeadType() != WireCodec::kMap) return WireCodec::kDecodeError;
  std::int32_t count = 0;
  if (int status = in.ReadInt32(count, 0, true); status != WireCodec::kOk) return status;
  // Every entry takes at least two bytes; a larger count cannot be honest.
  if (count < 0 || static_cast<std::uint64_t>(count) * 2 > bytes_7.size() - in.Position()) {
    return WireCodec::kDecodeError;
  }
  for (std::int32_t i = 0; i < count; ++i) {
    // Declared inside the loop so that an entry that cannot be read does not inherit the text of
    // the one before.
    WireCodec::ByteString key;
    WireCodec::ByteString value;
    in.ReadString(key, 0, true);
    in.ReadBytes(value, 1);
    if (int status = attributes.Append(key.view(), value.view()); status != WireCodec::kOk) return status;
  }
  return WireCodec::kOk;
}
