/*
 * Builds the framed request for one event and takes the answer apart again. BuildRequest runs the
 * outgoing steps in a fixed order, each working on the result of the one before: package,
 * serialized bytes, encrypted body, socket package, frame. The steps report a codec status or an
 * empty optional, which BuildRequest reduces to false, as it does running out of memory. On the
 * way back ParseSocketResponse removes the frame, and ParseResponseBody works on the body carried
 * inside. The body encryption and the "tvr_key" header both rely on SessionKey::Get, so the
 * wrapped key sent matches the key used.
 */
#include "report/request_codec.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <new>

#include "report/event_record.h"
#include "report/response_envelope.h"
#include "report/session_key.h"
#include "report/wire_codec/input_stream.h"
#include "report/wire_codec/output_stream.h"
#include "report/wire_codec/wire_codec.h"

namespace RequestCodec {
namespace {

// The frame's length field has 16 bits, so this is the largest total it can express.
constexpr std::size_t kMaxFrame = 0xFFFF;

std::int64_t NowMilliseconds() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Bytes that EscapeReportValue changes (or cuts the value at).
constexpr std::array<bool, 256> kEscaped = [] {
  std::array<bool, 256> table{};
  for (const unsigned char byte : {'\0', '\n', '\r', '&', '+', '=', '|'}) table[byte] = true;
  return table;
}();

// The table behind this must list the same bytes as the switch in EscapeReportValue.
// BuildRequestPackage calls the escaper only when this returns true, so a byte added to the switch
// alone would go out unescaped.
bool NeedsEscape(std::string_view value) {
  for (const char byte : value) {
    if (kEscaped[static_cast<unsigned char>(byte)]) return true;
  }
  return false;
}

}  // namespace

bool BuildRequest(std::string_view app_key, std::string_view event_code, const Params& params,
                  std::string& output) {
  if (event_code.empty()) return false;
  try {
    RequestPackage package;
    if (BuildRequestPackage(app_key, event_code, params, package) != WireCodec::kOk) return false;
    WireCodec::ByteString serialized;
    if (Serialize(package, serialized) != WireCodec::kOk) return false;
    const std::optional<std::string> body = CompressEncrypt(serialized.view());
    if (!body) return false;
    SocketRequestPackage socket_package;
    if (MakeSocketPackage(*body, socket_package) != WireCodec::kOk) return false;
    std::string framed;
    if (Frame(socket_package, framed) != WireCodec::kOk) return false;
    // Assigned only after the last step has succeeded, which is what keeps the caller's string
    // intact on failure.
    output = std::move(framed);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

std::int64_t EventTime(const Params& params) {
  const auto it = params.find("event_time");
  if (it == params.end()) return NowMilliseconds();
  const char* text = it->second.c_str();
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so a stale ERANGE would make
  // a good number look out of range.
  errno = 0;
  const long long value = std::strtoll(text, &end, 10);
  // With no digits to read, end stays at text: "abc" gives the current time, while "12abc" gives
  // 12.
  if (end == text || errno == ERANGE) return NowMilliseconds();
  return value;
}

std::string EscapeReportValue(std::string_view value) {
  // Without a NUL, find returns npos and substr keeps the whole value.
  value = value.substr(0, value.find('\0'));
  std::string escaped;
  escaped.reserve(value.size());
  for (const char byte : value) {
    switch (byte) {
      case '\n':
      case '\r': escaped += ' '; break;
      case '&': escaped += "%26"; break;
      case '+': escaped += "%2B"; break;
      case '=': escaped += "%3D"; break;
      case '|': escaped += "%7C"; break;
      default: escaped += byte; break;
    }
  }
  return escaped;
}

int BuildRequestPackage(std::string_view app_key, std::string_view event_code, const Params& params,
                        RequestPackage& package) {
  EventRecord record;
  if (int status = record.event_code.Assign(event_code.data(), event_code.size()); status != WireCodec::kOk) {
    return status;
  }
  record.event_time = EventTime(params);
  // The sums use the sizes before escaping, so they are an estimate: "a&b" counts as 3 bytes but
  // is appended as the 5 bytes "a%26b".
  std::size_t key_bytes = 0;
  std::size_t value_bytes = 0;
  for (const auto& [key, value] : params) {
    key_bytes += key.size();
    value_bytes += value.size();
  }
  if (int status = record.params.Reserve(params.size(), key_bytes, value_bytes); status != WireCodec::kOk) {
    return status;
  }
  for (const auto& [key, value] : params) {
    // Most values need no escaping; those are taken as they are, without a copy.
    const int status =
        NeedsEscape(value) ? record.params.Append(key, EscapeReportValue(value)) : record.params.Append(key, value);
    if (status != WireCodec::kOk) return status;
  }
  // The record is encoded by itself as a complete struct, because the events list holds finished
  // encodings that RequestPackage::WriteTo copies out unchanged.
  WireCodec::OutputStream encoded;
  if (int status = encoded.WriteStruct(record); status != WireCodec::kOk) return status;
  FillCommonFields(package, app_key);
  return package.events.Append(encoded.Buffer().view());
}

void FillCommonFields(RequestPackage& package, std::string_view app_key) {
  package.version = kPackageVersion;
  package.app_key = WireCodec::ByteString(app_key);
  package.log_version = WireCodec::ByteString(kLogVersion);
  package.platform = WireCodec::ByteString(kPlatform);
}

int Serialize(const RequestPackage& package, WireCodec::ByteString& output) {
  WireCodec::OutputStream out;
  // The encoded event is nearly all of it; the common fields take a few dozen bytes.
  if (int status = out.Buffer().Reserve(package.events.DataSize() + package.app_key.size() + 64);
      status != WireCodec::kOk) {
    return status;
  }
  if (int status = package.WriteTo(out); status != WireCodec::kOk) return status;
  // The local stream is finished with, so its buffer is moved out instead of copied.
  output = std::move(out.Buffer());
  return WireCodec::kOk;
}

// The wrapped key is only viewed here; it lives in the process-wide pair, whose plain key
// CompressEncrypt uses for the body. Taking it from anywhere else would leave the receiver with a
// key that does not fit the body.
int MakeSocketPackage(std::string_view body, SocketRequestPackage& package) {
  const std::pair<std::string_view, std::string_view> header[] = {
      {"sdk_platform", "2"},
      {"encr_type", "rsapost"},
      {"version", "v2"},
      {"cmd", "request_v2"},
      {"tvr_key", SessionKey::Get().wrapped},
      {"wup_version", "3.0"},
      {"TYPE_COMPRESS", "2"},
  };
  package.header.Clear();
  // Appending in array order is what fixes the wire order of the header.
  for (const auto& [key, value] : header) {
    if (int status = package.header.Append(key, value); status != WireCodec::kOk) return status;
  }
  return package.body.Assign(body.data(), body.size());
}

int Frame(const SocketRequestPackage& package, std::string& output) {
  WireCodec::OutputStream out;
  if (int status = package.WriteTo(out); status != WireCodec::kOk) return status;
  // The 4 extra bytes are the two length bytes and the closing CR LF, so the payload can have at
  // most 65,531 bytes.
  const std::size_t total = std::size_t{out.Buffer().size()} + 4;
  if (total > kMaxFrame) return WireCodec::kBadArgument;
  output.clear();
  output.reserve(total);
  // High byte first: a payload of 300 bytes makes a total of 304, or 0x0130, sent as 01 30.
  output += static_cast<char>(total >> 8);
  output += static_cast<char>(total & 0xFF);
  output += out.Buffer().view();
  output += "\r\n";
  return WireCodec::kOk;
}

std::optional<SocketResponsePackage> ParseSocketResponse(const void* bytes, std::size_t length) {
  try {
    SocketResponsePackage package;
    WireCodec::InputStream in;
    // The check keeps length - 4 from wrapping round in unsigned arithmetic. Shorter input leaves
    // the stream without a buffer.
    if (length >= 4) {
      in.SetBuffer(static_cast<const char*>(bytes) + 2, static_cast<std::int64_t>(length - 4));
    }
    // The package keeps whatever was read before a failure.
    package.ReadFrom(in);
    return package;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::optional<ResponsePackage> ParseResponseBody(std::string_view body, bool* oversized) {
  try {
    const std::optional<std::string> plain = DecryptDecompress(body, oversized);
    if (!plain) return std::nullopt;
    ResponseEnvelope envelope;
    if (ResponseEnvelope::Decode(*plain, envelope) != WireCodec::kOk) return std::nullopt;
    // The view points into envelope.attributes, so the envelope has to outlive the reading below.
    const std::optional<std::string_view> detail = FindDetail(envelope.attributes);
    if (!detail) return std::nullopt;
    WireCodec::InputStream in;
    if (in.SetBuffer(detail->data(), static_cast<std::int64_t>(detail->size())) != WireCodec::kOk) {
      return std::nullopt;
    }
    ResponsePackage package;
    // The detail bytes hold the package as a struct under tag 0, so ReadStruct is used here,
    // whereas ParseSocketResponse reads bare fields through ReadFrom.
    if (in.ReadStruct(package, 0) != WireCodec::kOk) return std::nullopt;
    return package;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

// Scans in stored order, so the first of several equal keys wins. The returned view refers to the
// map's own storage and must not be used after the map changes or goes away.
std::optional<std::string_view> FindDetail(const WireCodec::StringMap& attributes) {
  for (std::uint32_t i = 0; i < attributes.Size(); ++i) {
    if (attributes.Key(i) == "detail") return attributes.Value(i);
  }
  return std::nullopt;
}

}  // namespace RequestCodec
