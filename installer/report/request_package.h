// RequestPackage ("common.RequestPackage"): the fixed common fields of one request and the list
// that holds its one encoded EventRecord; serialised bare, then compressed and encrypted into the
// socket package's body. A plain record that owns its texts, map and list; not synchronised.
#pragma once

#include <cstdint>

#include "report/wire_codec/byte_string.h"
#include "report/wire_codec/element_array.h"
#include "report/wire_codec/string_map.h"
#include "report/wire_codec/struct.h"

class RequestPackage final : public WireCodec::Struct {
 public:
  const char* ClassName() const override { return "common.RequestPackage"; }
  int WriteTo(WireCodec::OutputStream& out) const override;
  int ReadFrom(WireCodec::InputStream& in) override;

  std::int32_t version = 0;                        // tag 0
  WireCodec::ByteString app_key;                   // tag 1
  WireCodec::ByteString text_2;
  WireCodec::ByteString log_version;               // tag 3
  WireCodec::ElementArray events{"list<event.EventRecord>"};  // tag 4: encoded nested structs
  WireCodec::ByteString text_5;
  WireCodec::StringMap map_6;
  WireCodec::ByteString text_7;
  WireCodec::ByteString text_8;
  WireCodec::ByteString text_9;
  WireCodec::ByteString platform;                  // tag 10
};
