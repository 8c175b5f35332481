/*
 * Writes and reads the code, header, body and closing text of an answer at tags 0 to 3, stopping
 * at the first failure. ParseSocketResponse ignores the status of ReadFrom, so the fields read
 * before a failure still reach its caller.
 */
#include "report/socket_response_package.h"

#include "report/wire_codec/input_stream.h"
#include "report/wire_codec/output_stream.h"
#include "report/wire_codec/wire_codec.h"

int SocketResponsePackage::WriteTo(WireCodec::OutputStream& out) const {
  int status = WireCodec::kOk;
  if ((status = out.WriteInt32(code, 0)) != WireCodec::kOk) return status;
  if ((status = out.WriteMap(header, 1)) != WireCodec::kOk) return status;
  if ((status = out.WriteBytes(body.view(), 2)) != WireCodec::kOk) return status;
  return out.WriteString(text_3.view(), 3);
}

int SocketResponsePackage::ReadFrom(WireCodec::InputStream& in) {
  int status = WireCodec::kOk;
  if ((status = in.ReadInt32(code, 0, true)) != WireCodec::kOk) return status;
  if ((status = in.ReadMap(header, 1, true)) != WireCodec::kOk) return status;
  if ((status = in.ReadBytes(body, 2)) != WireCodec::kOk) return status;
  return in.ReadString(text_3, 3, false);
}
