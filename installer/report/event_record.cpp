/*
 * Moves an EventRecord between its fields and WireCodec's tagged streams. Both directions go
 * through the tags in ascending order and hand back the first status that is not kOk, so a caller
 * gets one code for the whole record. A field has to be read under the tag it was written with.
 */
#include "report/event_record.h"

#include "report/wire_codec/input_stream.h"
#include "report/wire_codec/output_stream.h"
#include "report/wire_codec/wire_codec.h"

int EventRecord::WriteTo(WireCodec::OutputStream& out) const {
  int status = WireCodec::kOk;
  if ((status = out.WriteString(text_0.view(), 0)) != WireCodec::kOk) return status;
  if ((status = out.WriteString(text_1.view(), 1)) != WireCodec::kOk) return status;
  if ((status = out.WriteString(text_2.view(), 2)) != WireCodec::kOk) return status;
  if ((status = out.WriteString(event_code.view(), 3)) != WireCodec::kOk) return status;
  if ((status = out.WriteInt32(int_4, 4)) != WireCodec::kOk) return status;
  if ((status = out.WriteMap(params, 5)) != WireCodec::kOk) return status;
  if ((status = out.WriteBytes(bytes_6.view(), 6)) != WireCodec::kOk) return status;
  if ((status = out.WriteInt64(event_time, 7)) != WireCodec::kOk) return status;
  if ((status = out.WriteChar(flag_8, 8)) != WireCodec::kOk) return status;
  if ((status = out.WriteShort(short_9, 9)) != WireCodec::kOk) return status;
  return out.WriteString(text_10.view(), 10);
}

// Fields read before a failure are not put back, so after a status other than kOk the record may
// mix old and new values.
int EventRecord::ReadFrom(WireCodec::InputStream& in) {
  int status = WireCodec::kOk;
  if ((status = in.ReadString(text_0, 0, false)) != WireCodec::kOk) return status;
  if ((status = in.ReadString(text_1, 1, false)) != WireCodec::kOk) return status;
  if ((status = in.ReadString(text_2, 2, false)) != WireCodec::kOk) return status;
  if ((status = in.ReadString(event_code, 3, true)) != WireCodec::kOk) return status;
  if ((status = in.ReadInt32(int_4, 4, false)) != WireCodec::kOk) return status;
  if ((status = in.ReadMap(params, 5, false)) != WireCodec::kOk) return status;
  // Tag 6 is written but not read, so the stream has to find tag 7 by its number, not by its
  // position.
  if ((status = in.ReadInt64(event_time, 7)) != WireCodec::kOk) return status;
  if ((status = in.ReadChar(flag_8, 8)) != WireCodec::kOk) return status;
  if ((status = in.ReadShort(short_9, 9, false)) != WireCodec::kOk) return status;
  return in.ReadString(text_10, 10, false);
}
