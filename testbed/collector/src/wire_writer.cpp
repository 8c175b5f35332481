/*
 * Appends tagged elements to out_ in the format that the collector's Parser reads: a head with
 * type and tag, then the payload in big-endian order. Maps and byte blocks are composed from the
 * simpler writers, with their counts and lengths written as integer elements at tag 0.
 */
#include "collector/wire_writer.h"

namespace collector {

void WireWriter::Head(std::uint8_t type, std::uint8_t tag) {
  // 15 in the high half marks a separate tag byte, so only tags 0 to 14 fit in one byte.
  if (tag < 15) {
    out_ += static_cast<char>((tag << 4) | type);
  } else {
    out_ += static_cast<char>(0xF0 | type);
    out_ += static_cast<char>(tag);
  }
}

void WireWriter::BigEndian(std::uint64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) out_ += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void WireWriter::Integer(std::int64_t value, std::uint8_t tag) {
  // Zero is the head alone, without payload bytes.
  if (value == 0) return Head(12, tag);
  int type = 3;
  // Picks the narrowest signed width, as the reader sign-extends: 200 does not fit in a signed
  // byte, so it becomes type 1 with bytes 00 C8.
  if (value >= -128 && value <= 127) type = 0;
  else if (value >= -32768 && value <= 32767) type = 1;
  else if (value >= INT32_MIN && value <= INT32_MAX) type = 2;
  Head(static_cast<std::uint8_t>(type), tag);
  BigEndian(static_cast<std::uint64_t>(value), 1 << type);
}

void WireWriter::Text(std::string_view text, std::uint8_t tag) {
  if (text.size() < 256) {
    Head(6, tag);
    BigEndian(text.size(), 1);
  } else {
    Head(7, tag);
    BigEndian(text.size(), 4);
  }
  out_ += text;
}

void WireWriter::Bytes(std::string_view bytes, std::uint8_t tag) {
  Head(13, tag);
  // The reader rejects a block without this zero byte before the length.
  out_ += '\0';
  Integer(static_cast<std::int64_t>(bytes.size()), 0);
  out_ += bytes;
}

void WireWriter::TextMap(const std::vector<std::pair<std::string, std::string>>& entries, std::uint8_t tag) {
  Head(8, tag);
  // Counts pairs, not elements; each pair is a key at tag 0 and a value at tag 1.
  Integer(static_cast<std::int64_t>(entries.size()), 0);
  for (const auto& [key, value] : entries) {
    Text(key, 0);
    Text(value, 1);
  }
}

void WireWriter::BytesMap(const std::vector<std::pair<std::string, std::string>>& entries, std::uint8_t tag) {
  Head(8, tag);
  Integer(static_cast<std::int64_t>(entries.size()), 0);
  for (const auto& [key, value] : entries) {
    Text(key, 0);
    Bytes(value, 1);
  }
}

}  // namespace collector
