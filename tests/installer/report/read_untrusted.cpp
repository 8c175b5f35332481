/*
 * Feeds the same bytes to several decoders in turn. Each stream-based read gets its own
 * InputStream, so the position one decoder stops at cannot affect the next.
 */
#include "read_untrusted.h"

#include "report/event_record.h"
#include "report/request_codec.h"
#include "report/request_package.h"
#include "report/response_envelope.h"
#include "report/response_package.h"
#include "report/wire_codec/input_stream.h"

namespace wire_test {

void ReadUntrusted(std::string_view bytes) {
  const auto length = static_cast<std::int64_t>(bytes.size());
  {
    WireCodec::InputStream in;
    in.SetBuffer(bytes.data(), length);
    RequestPackage package;
    package.ReadFrom(in);
  }
  {
    WireCodec::InputStream in;
    in.SetBuffer(bytes.data(), length);
    EventRecord record;
    // ReadStruct expects the record wrapped in a struct head at tag 0, whereas ReadFrom above
    // starts directly at the package's fields.
    in.ReadStruct(record, 0);
  }
  {
    WireCodec::InputStream in;
    in.SetBuffer(bytes.data(), length);
    ResponsePackage package;
    in.ReadStruct(package, 0);
  }
  {
    WireCodec::InputStream in;
    in.SetBuffer(bytes.data(), length);
    in.SkipToTag(255);
  }
  ResponseEnvelope envelope;
  ResponseEnvelope::Decode(bytes, envelope);
  RequestCodec::ParseSocketResponse(bytes.data(), bytes.size());
}

}  // namespace wire_test
