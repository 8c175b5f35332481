// The stand-in's parse of the JSON files it keeps in the system root (machine description,
// downloader resume state, window table, services table, journal): files that people and
// other programs may edit, so read as outside input. The JSON library's writer, copy and
// comparison recurse once per nesting level; these parses refuse nesting deeper than
// kMaxDepth before the library builds anything. Stateless; any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace platform::bounded_json {

// Arrays and objects nested deeper than this are refused; the root's files need a few levels.
constexpr int kMaxDepth = 64;

// The JSON value of `text`; throws the JSON library's parse_error when the text is not JSON or
// nests deeper than kMaxDepth.
nlohmann::json Parse(std::string_view text);
// The same without exceptions: a discarded value (is_discarded()) on any error.
nlohmann::json TryParse(std::string_view text);

}  // namespace platform::bounded_json
