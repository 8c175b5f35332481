// SocketRequestPackage ("common.SocketRequestPackage"): what one request frame carries: the header
// map (seven text entries, wire order fixed) and the compressed, encrypted body. A plain record
// that owns its map and body; not synchronised.
#pragma once

#include "report/wire_codec/byte_string.h"
#include "report/wire_codec/string_map.h"
#include "report/wire_codec/struct.h"

class SocketRequestPackage final : public WireCodec::Struct {
 public:
  const char* ClassName() const override { return "common.SocketRequestPackage"; }
  int WriteTo(WireCodec::OutputStream& out) const override;
  // Header entries come back as complete encoded elements, as the generic map reader keeps them.
  int ReadFrom(WireCodec::InputStream& in) override;

  WireCodec::StringMap header;  // tag 0
  WireCodec::ByteString body;   // tag 1
};
