/*
 * Turns an answer's text form into an Answer and builds response bytes from the inside out. A
 * response package goes into an envelope, which is gzipped, encrypted with the session key and
 * wrapped in a framed socket package. BuildResultAnswer runs that whole chain, while
 * BuildGzippedAnswer joins it after compression, so a caller can supply a gzip stream made
 * earlier. No state is kept between calls.
 */
#include "collector/answer.h"

#include <charconv>

#include "collector/package_crypto.h"
#include "collector/wire_writer.h"

namespace collector {

namespace {

// The number after `prefix` in `text`, when `text` is exactly that.
template <typename Number>
bool NumberAfter(std::string_view text, std::string_view prefix, Number& number) {
  if (text.substr(0, prefix.size()) != prefix) return false;
  const std::string_view digits = text.substr(prefix.size());
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // The number must reach the end of the text: "slow:12x" stops at the x and is refused. A minus
  // sign parses only into a signed type, so "result:-1" is accepted and "slow:-1" is not.
  return error == std::errc() && end == digits.data() + digits.size();
}

// The socket response package around an encrypted body, framed.
std::string FrameResponse(const std::string& body) {
  WireWriter socket;
  socket.Integer(0, 0);
  socket.TextMap({{"cmd", "response_v2"}}, 1);
  socket.Bytes(body, 2);
  socket.Text("", 3);
  // The length counts the whole frame, its own two bytes and the CR LF included: a 300-byte
  // package gives 304, sent as 01 30.
  const std::size_t total = socket.Output().size() + 4;
  std::string frame;
  frame += static_cast<char>((total >> 8) & 0xFF);
  frame += static_cast<char>(total & 0xFF);
  return frame + socket.Output() + "\r\n";
}

}  // namespace

std::optional<Answer> ParseAnswer(std::string_view text) {
  if (text == "empty") return Answer{Answer::Kind::kEmpty};
  if (text == "garbage") return Answer{Answer::Kind::kGarbage};
  if (text == "close") return Answer{Answer::Kind::kClose};
  if (text == "silence") return Answer{Answer::Kind::kSilence};
  if (text == "drip") return Answer{Answer::Kind::kDrip};
  Answer answer;
  if (NumberAfter(text, "result:", answer.result)) return answer;
  for (const auto& [prefix, kind] : {std::pair{"slow:", Answer::Kind::kSlow}, std::pair{"flood:", Answer::Kind::kFlood},
                                     std::pair{"bomb:", Answer::Kind::kBomb}}) {
    answer.kind = kind;
    if (NumberAfter(text, prefix, answer.amount)) return answer;
  }
  return std::nullopt;
}

std::string BuildEnvelope(std::string_view detail_key, std::int32_t result) {
  // Types 10 and 11 open and close one struct, so the output is a complete element that can stand
  // as the attribute's value.
  WireWriter package;
  package.Head(10, 0);
  package.Integer(result, 0);
  package.Text(result == -1 ? "failed" : "ok", 1);
  package.Integer(1600000000000, 2);
  package.Text("", 3);
  package.Head(11, 0);

  WireWriter attributes;
  attributes.BytesMap({{"trace", "t-1"}, {std::string(detail_key), package.Output()}}, 0);

  WireWriter fields;
  fields.Integer(3, 1);
  fields.Integer(0, 2);
  fields.Integer(0, 3);
  fields.Integer(7, 4);
  fields.Text("telvar", 5);
  fields.Text("report", 6);
  fields.Bytes(attributes.Output(), 7);
  fields.Integer(0, 8);
  fields.TextMap({}, 9);
  fields.TextMap({{"k", "v"}}, 10);

  // Unlike the outer frame, this length has four bytes and no CR LF follows; it again counts
  // itself.
  const std::size_t total = fields.Output().size() + 4;
  std::string envelope;
  for (int shift = 24; shift >= 0; shift -= 8) envelope += static_cast<char>((total >> shift) & 0xFF);
  return envelope + fields.Output();
}

std::string BuildResultAnswer(std::int32_t result, std::string_view session_key) {
  return BuildGzippedAnswer(package_crypto::Gzip(BuildEnvelope("detail", result)), session_key);
}

std::string BuildGzippedAnswer(std::string_view gzipped, std::string_view session_key) {
  return FrameResponse(package_crypto::EncryptBody(gzipped, session_key));
}

}  // namespace collector
