/*
 * Writes and reads the header map at tag 0 and then the body at tag 1 as bare fields; a header
 * failure returns before the body is touched.
 */
#include "report/socket_request_package.h"

#include "report/wire_codec/input_stream.h"
#include "report/wire_codec/output_stream.h"
#include "report/wire_codec/wire_codec.h"

int SocketRequestPackage::WriteTo(WireCodec::OutputStream& out) const {
  if (int status = out.WriteMap(header, 0); status != WireCodec::kOk) return status;
  return out.WriteBytes(body.view(), 1);
}

int SocketRequestPackage::ReadFrom(WireCodec::InputStream& in) {
  if (int status = in.ReadMap(header, 0, true); status != WireCodec::kOk) return status;
  return in.ReadBytes(body, 1);
}
