#include "win32/bounded_json.h"

#include <string>

namespace platform::bounded_json {
namespace {

using nlohmann::json;

// Offset of the first bracket beyond `limit` levels, or npos; brackets in strings do not count.
// The installer's strict_json.cpp holds the same scan on purpose: the installer may not call
// into the stand-in, nor the stand-in into it.
std::size_t FirstTooDeep(std::string_view text, int limit) {
  int depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    switch (text[i]) {
      case '"':  // skip the string, escapes included
        for (++i; i < text.size() && text[i] != '"'; ++i) {
          if (text[i] == '\\') ++i;
        }
        break;
      case '[':
      case '{':
        if (++depth > limit) return i;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return std::string_view::npos;
}

}  // namespace

json Parse(std::string_view text) {
  if (const std::size_t at = FirstTooDeep(text, kMaxDepth); at != std::string_view::npos)
    throw json::parse_error::create(101, at + 1, "nesting deeper than " + std::to_string(kMaxDepth) + " levels", nullptr);
  return json::parse(text);
}

json TryParse(std::string_view text) {
  if (FirstTooDeep(text, kMaxDepth) != std::string_view::npos) return json(json::value_t::discarded);
  return json::parse(text, nullptr, /*allow_exceptions=*/false);
}

}  // namespace platform::bounded_json
