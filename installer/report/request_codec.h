// RequestCodec: turns one analytics event (code and parameter map) into the framed bytes the TCP
// uploader sends to the collector, and the collector's answer into the ResponsePackage whose
// result decides whether the upload counts as delivered. Layers, inside out: EventRecord, then
// RequestPackage (gzip, PKCS#7 padding, AES-128-CBC under the session key) as the body of a
// SocketRequestPackage, then the frame: 2-byte big-endian length, payload, CR LF.
// Keeps no state of its own (the session key is SessionKey's); any thread, several at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "report/request_package.h"
#include "report/response_package.h"
#include "report/socket_request_package.h"
#include "report/socket_response_package.h"
#include "report/wire_codec/byte_string.h"
#include "report/wire_codec/string_map.h"

namespace RequestCodec {

using Params = std::map<std::string, std::string>;

// Fixed values of every request.
constexpr std::int32_t kPackageVersion = 2;
constexpr std::string_view kLogVersion = "1.1.2.3";
constexpr std::string_view kPlatform = "win";

// Frames one event into `output` for `app_key` (the app key in effect). False, with `output`
// untouched, for an empty event code, a frame the 16-bit length cannot hold, or no memory.
bool BuildRequest(std::string_view app_key, std::string_view event_code, const Params& params,
                  std::string& output);

// The "event_time" parameter as a base-10 signed 64-bit number (leading white space, optional
// sign, digits, anything after ignored), else the current time; milliseconds since 1970 UTC.
std::int64_t EventTime(const Params& params);

// Line breaks become blanks; "&", "+", "=", "|" are percent-encoded; the value ends at a NUL.
std::string EscapeReportValue(std::string_view value);

// The package with its one EventRecord (parameters in ascending key order, values escaped).
int BuildRequestPackage(std::string_view app_key, std::string_view event_code, const Params& params,
                        RequestPackage& package);
// Tags 0, 1, 3 and 10: 2, the app key, "1.1.2.3", "win".
void FillCommonFields(RequestPackage& package, std::string_view app_key);
// The package's fields, bare.
int Serialize(const RequestPackage& package, WireCodec::ByteString& output);

// gzip, pad to a multiple of 16 (PKCS#7; a whole block when already aligned), AES-128-CBC with
// the session key as key and IV. None when no buffer can be had or zlib fails.
std::optional<std::string> CompressEncrypt(std::string_view serialized);
// Largest plain answer body taken in: the collector's answers inflate to a few hundred bytes.
inline constexpr std::size_t kMaxPlainAnswerBytes = 1 << 20;

// AES-128-CBC decryption (padding left in place) and gunzip. None for a length that is not a
// multiple of 16, an inflate failure, or a body that inflates past kMaxPlainAnswerBytes (then
// `oversized`, when given, is set).
std::optional<std::string> DecryptDecompress(std::string_view body, bool* oversized = nullptr);

// The seven header entries in wire order ("tvr_key" = the wrapped session key) and the body.
int MakeSocketPackage(std::string_view body, SocketRequestPackage& package);
// Length (payload + 4, big-endian 16 bits), the package's bare fields, CR LF. kBadArgument when
// the frame would be longer than 65,535 bytes.
int Frame(const SocketRequestPackage& package, std::string& output);

// The received bytes without their first and last 2 bytes, read as far as they go; fields not
// read keep their defaults.
std::optional<SocketResponsePackage> ParseSocketResponse(const void* bytes, std::size_t length);
// The ResponsePackage in the "detail" attribute of the decrypted body; none when the body cannot
// be decrypted, decompressed or decoded, or has no "detail"; `oversized` as DecryptDecompress.
std::optional<ResponsePackage> ParseResponseBody(std::string_view body, bool* oversized = nullptr);
// The bytes of the first attribute whose key is exactly "detail".
std::optional<std::string_view> FindDetail(const WireCodec::StringMap& attributes);

}  // namespace RequestCodec
