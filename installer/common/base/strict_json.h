// Reading JSON that comes from outside the process (the appended install configuration, the
// command line, the resume task, back-end replies, IPC packets, stored records): a bounded parse
// and strict readers of values into C++ numbers and texts.
// Every parse of outside JSON goes through Parse or TryParse: the JSON library's writer, copy and
// comparison recurse once per nesting level, so a deeply nested text would overflow the stack;
// these refuse nesting deeper than kMaxDepth before the library builds anything.
// A number may be an integer or a floating value (truncated toward zero); it must fit the target
// type, else the JSON library's type_error is thrown. Booleans count as 0/1 only where the caller
// allows it. Stateless; any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace strict_json {

// Arrays and objects nested deeper than this are refused; every format read here needs a few.
constexpr int kMaxDepth = 64;

// The JSON value of `text`; throws the JSON library's parse_error when the text is not JSON or
// nests deeper than kMaxDepth.
nlohmann::json Parse(std::string_view text);
// The same without exceptions: a discarded value (is_discarded()) on any error.
nlohmann::json TryParse(std::string_view text);

enum class Bool { kRejected, kAsNumber };

int ReadInt(const nlohmann::json& value, Bool booleans);
std::uint32_t ReadUint32(const nlohmann::json& value, Bool booleans);
std::uint64_t ReadUint64(const nlohmann::json& value, Bool booleans);
std::string ReadString(const nlohmann::json& value);
std::vector<std::string> ReadStringArray(const nlohmann::json& value);

}  // namespace strict_json
