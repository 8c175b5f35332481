/*
 * Writes and reads the fields of one request package in ascending tag order, stopping at the first
 * failure and returning its status. The events list is the one special case: its elements are
 * already encoded when they arrive, so writing copies their bytes, and reading hands the list to
 * ReadStructList. Both methods handle bare fields, without a struct wrapper around them, and their
 * tags and order must stay in step.
 */
#include "report/request_package.h"

#include "report/wire_codec/input_stream.h"
#include "report/wire_codec/output_stream.h"
#include "report/wire_codec/wire_codec.h"

int RequestPackage::WriteTo(WireCodec::OutputStream& out) const {
  int status = WireCodec::kOk;
  if ((status = out.WriteInt32(version, 0)) != WireCodec::kOk) return status;
  if ((status = out.WriteString(app_key.view(), 1)) != WireCodec::kOk) return status;
  if ((status = out.WriteString(text_2.view(), 2)) != WireCodec::kOk) return status;
  if ((status = out.WriteString(log_version.view(), 3)) != WireCodec::kOk) return status;
  // A list is a head with the field's tag, then the element count as an integer under tag 0, then
  // the elements. One event gives a count of 1 followed by its bytes.
  if ((status = out.WriteHead(WireCodec::kList, 4)) != WireCodec::kOk) return status;
  if ((status = out.WriteInt32(static_cast<std::int32_t>(events.Count()), 0)) != WireCodec::kOk) return status;
  for (std::uint32_t i = 0; i < events.Count(); ++i) {
    const std::string_view item = events.Element(i);
    // The element goes out raw because BuildRequestPackage stored it through WriteStruct; encoding
    // it again would nest it twice.
    if ((status = out.WriteBuf(item.data(), item.size())) != WireCodec::kOk) return status;
  }
  if ((status = out.WriteString(text_5.view(), 5)) != WireCodec::kOk) return status;
  if ((status = out.WriteMap(map_6, 6)) != WireCodec::kOk) return status;
  if ((status = out.WriteString(text_7.view(), 7)) != WireCodec::kOk) return status;
  if ((status = out.WriteString(text_8.view(), 8)) != WireCodec::kOk) return status;
  if ((status = out.WriteString(text_9.view(), 9)) != WireCodec::kOk) return status;
  return out.WriteString(platform.view(), 10);
}

// A failure leaves the fields read so far filled in and the later ones as they were, so the
// package is complete only when this returns kOk.
int RequestPackage::ReadFrom(WireCodec::InputStream& in) {
  int status = WireCodec::kOk;
  if ((status = in.ReadInt32(version, 0, true)) != WireCodec::kOk) return status;
  if ((status = in.ReadString(app_key, 1, true)) != WireCodec::kOk) return status;
  if ((status = in.ReadString(text_2, 2, true)) != WireCodec::kOk) return status;
  if ((status = in.ReadString(log_version, 3, true)) != WireCodec::kOk) return status;
  if ((status = in.ReadStructList(events, 4)) != WireCodec::kOk) return status;
  if ((status = in.ReadString(text_5, 5, false)) != WireCodec::kOk) return status;
  if ((status = in.ReadMap(map_6, 6, false)) != WireCodec::kOk) return status;
  if ((status = in.ReadString(text_7, 7, false)) != WireCodec::kOk) return status;
  if ((status = in.ReadString(text_8, 8, false)) != WireCodec::kOk) return status;
  if ((status = in.ReadString(text_9, 9, false)) != WireCodec::kOk) return status;
  return in.ReadString(platform, 10, false);
}
