// SocketResponsePackage ("common.SocketResponsePackage"): the collector's answer as received:
// a code, a header map (kept as encoded elements), the encrypted response body and a text.
// Only the body is used. A plain record that owns its fields; not synchronised.
#pragma once

#include <cstdint>

#include "report/wire_codec/byte_string.h"
#include "report/wire_codec/string_map.h"
#include "report/wire_codec/struct.h"

class SocketResponsePackage final : public WireCodec::Struct {
 public:
  const char* ClassName() const override { return "common.SocketResponsePackage"; }
  int WriteTo(WireCodec::OutputStream& out) const override;
  int ReadFrom(WireCodec::InputStream& in) override;

  std::int32_t code = 0;          // tag 0
  WireCodec::StringMap header;    // tag 1
  WireCodec::ByteString body;     // tag 2: input of RequestCodec::ParseResponseBody
  WireCodec::ByteString text_3;
};
