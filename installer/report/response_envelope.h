// ResponseEnvelope: the collector's decrypted, decompressed answer: a 4-byte big-endian length
// (kept, not checked), fields at tags 1 to 10, and the attribute map read out of the tag-7 bytes
// (decoded key texts, raw value bytes). Its "detail" attribute holds the ResponsePackage.
// A plain record; not synchronised.
#pragma once

#include <cstdint>
#include <string_view>

#include "report/wire_codec/byte_string.h"
#include "report/wire_codec/string_map.h"

struct ResponseEnvelope final {
  // Reads `plain` into `out`: fewer than 4 bytes fail; the fields are read in tag order until the
  // first failure, then the attributes are read from whatever tag 7 holds. Returns a codec status.
  static int Decode(std::string_view plain, ResponseEnvelope& out);
  // Fills `attributes` from the tag-7 bytes: an optional map at tag 0 whose keys are texts (tag 0)
  // and values byte blocks (tag 1). A key or value that cannot be read is kept as empty.
  int ReadAttributes();

  std::uint32_t length = 0;
  std::int16_t short_1 = 2;
  std::int8_t char_2 = 0;
  std::int32_t int_3 = 0;
  std::int32_t int_4 = 0;
  WireCodec::ByteString text_5;
  WireCodec::ByteString text_6;
  WireCodec::ByteString bytes_7;
  std::int32_t int_8 = 0;
  WireCodec::StringMap map_9;
  WireCodec::StringMap map_10;
  WireCodec::StringMap attributes{"list<char>"};
};
