#include "common/strict_json.h"

#include <cmath>
#include <limits>
#include <type_traits>

namespace strict_json {
namespace {

using nlohmann::json;

[[noreturn]] void Fail(const json& value, const std::string& expected) {
  throw json::type_error::create(302, "type must be " + expected + ", but is " + std::string(value.type_name()), &value);
}

// The value as a whole number within [low, high]; floating values are truncated toward zero.
template <typename Target>
Target ReadWhole(const json& value, Bool booleans, const char* expected) {
  constexpr auto low = std::numeric_limits<Target>::min();
  constexpr auto high = std::numeric_limits<Target>::max();
  if (value.is_boolean()) {
    if (booleans == Bool::kAsNumber) return value.get<bool>() ? 1 : 0;
    Fail(value, expected);
  }
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(high)) Fail(value, expected);
    return static_cast<Target>(number);
  }
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<Target>) {
      if (number < 0 || static_cast<std::uint64_t>(number) > static_cast<std::uint64_t>(high)) Fail(value, expected);
    } else {
      if (number < static_cast<std::int64_t>(low) || number > static_cast<std::int64_t>(high)) Fail(value, expected);
    }
    return static_cast<Target>(number);
  }
  if (value.is_number_float()) {
    const double truncated = std::trunc(value.get<double>());
    // Compare in long double: 2^64 itself is representable, so "< 2^64" is exact.
    const long double bound = static_cast<long double>(high) + 1.0L;
    if (!std::isfinite(truncated) || truncated < static_cast<long double>(low) || truncated >= bound) Fail(value, expected);
    return static_cast<Target>(truncated);
  }
  Fail(value, expected);
}

// Offset of the first bracket beyond `limit` levels, or npos; brackets in strings do not count.
// The scan is exact for every text the parser accepts. The stand-in's bounded_json.cpp holds the
// same scan on purpose: the installer may not call into the stand-in, nor the stand-in into it.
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
  if (const std::size_t at = FirstTooDeep(text, kMaxDepth); at != std::string_view::npos) {
    throw json::parse_error::create(101, at + 1, "nesting deeper than " + std::to_string(kMaxDepth) + " levels",
                                    nullptr);
  }
  return json::parse(text);
}

json TryParse(std::string_view text) {
  if (FirstTooDeep(text, kMaxDepth) != std::string_view::npos) return json(json::value_t::discarded);
  return json::parse(text, nullptr, /*allow_exceptions=*/false);
}

int ReadInt(const json& value, Bool booleans) { return ReadWhole<int>(value, booleans, "a 32-bit number"); }

std::uint32_t ReadUint32(const json& value, Bool booleans) {
  return ReadWhole<std::uint32_t>(value, booleans, "an unsigned 32-bit number");
}

std::uint64_t ReadUint64(const json& value, Bool booleans) {
  return ReadWhole<std::uint64_t>(value, booleans, "an unsigned 64-bit number");
}

std::string ReadString(const json& value) {
  if (!value.is_string()) Fail(value, "string");
  return value.get<std::string>();
}

std::vector<std::string> ReadStringArray(const json& value) {
  if (!value.is_array()) Fail(value, "array");
  std::vector<std::string> texts;
  texts.reserve(value.size());
  for (const auto& item : value) texts.push_back(ReadString(item));
  return texts;
}

}  // namespace strict_json
