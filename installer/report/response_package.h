// ResponsePackage ("common.ResponsePackage"): the collector's verdict on one event, found in the
// "detail" attribute of the decrypted answer. A result of -1 means the upload failed; any other
// value means the event was accepted. A plain record; not synchronised.
#pragma once

#include <cstdint>

#include "report/wire_codec/byte_string.h"
#include "report/wire_codec/struct.h"

class ResponsePackage final : public WireCodec::Struct {
 public:
  const char* ClassName() const override { return "common.ResponsePackage"; }
  int WriteTo(WireCodec::OutputStream& out) const override;
  int ReadFrom(WireCodec::InputStream& in) override;

  std::int32_t result = 0;        // tag 0
  WireCodec::ByteString text_1;
  std::int64_t int_2 = 0;
  WireCodec::ByteString text_3;
};
