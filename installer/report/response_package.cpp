/*
 * Writes and reads the four fields of the collector's verdict in tag order, ending at the first
 * failure with its status. ParseResponseBody reaches ReadFrom through ReadStruct and drops the
 * package on failure, so a default result of 0 is not mistaken for an answer.
 */
#include "report/response_package.h"

#include "report/wire_codec/input_stream.h"
#include "report/wire_codec/output_stream.h"
#include "report/wire_codec/wire_codec.h"

int ResponsePackage::WriteTo(WireCodec::OutputStream& out) const {
  int status = WireCodec::kOk;
  if ((status = out.WriteInt32(result, 0)) != WireCodec::kOk) return status;
  if ((status = out.WriteString(text_1.view(), 1)) != WireCodec::kOk) return status;
  if ((status = out.WriteInt64(int_2, 2)) != WireCodec::kOk) return status;
  return out.WriteString(text_3.view(), 3);
}

int ResponsePackage::ReadFrom(WireCodec::InputStream& in) {
  int status = WireCodec::kOk;
  if ((status = in.ReadInt32(result, 0, true)) != WireCodec::kOk) return status;
  if ((status = in.ReadString(text_1, 1, true)) != WireCodec::kOk) return status;
  if ((status = in.ReadInt64(int_2, 2)) != WireCodec::kOk) return status;
  return in.ReadString(text_3, 3, true);
}
