// EventRecord ("event.EventRecord"): one analytics event on the wire: its code, its time and its
// parameters. The fields named by tag carry fixed values whose meaning the collector defines.
// A plain record that owns its texts and map; not synchronised.
#pragma once

#include <cstdint>

#include "report/wire_codec/byte_string.h"
#include "report/wire_codec/string_map.h"
#include "report/wire_codec/struct.h"

class EventRecord final : public WireCodec::Struct {
 public:
  const char* ClassName() const override { return "event.EventRecord"; }
  int WriteTo(WireCodec::OutputStream& out) const override;
  int ReadFrom(WireCodec::InputStream& in) override;

  WireCodec::ByteString text_0;
  WireCodec::ByteString text_1;
  WireCodec::ByteString text_2;
  WireCodec::ByteString event_code;        // tag 3
  std::int32_t int_4 = 0;
  WireCodec::StringMap params;             // tag 5: keys as given, escaped values, ascending keys
  WireCodec::ByteString bytes_6;           // always sent empty, never read
  std::int64_t event_time = 0;             // tag 7: milliseconds since 1970 UTC
  std::int8_t flag_8 = 1;
  std::int16_t short_9 = 1;
  WireCodec::ByteString text_10;
};
