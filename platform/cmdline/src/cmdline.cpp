/*
 * Turns wide-string arguments into typed option values. Parse pairs each long option with its text
 * and hands both to Assign, which converts by the kind fixed at registration and stores the result
 * in options_, where Has looks it up. The number parsers report failure through an empty optional,
 * so Assign can leave an earlier value in place.
 */
#include "cmdline/cmdline.h"

#include <limits>

namespace cmdline {
namespace {

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\n' || c == L'\r' || c == L'\v' || c == L'\f'; }

// Digits only, at least one, into a 64-bit magnitude; empty on overflow.
std::optional<std::uint64_t> ParseDigits(std::wstring_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (wchar_t c : digits) {
    if (c < L'0' || c > L'9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - L'0');
    // Tested before multiplying, since the product itself could wrap. After 1844674407370955161 a
    // digit 5 passes and gives the largest 64-bit number; for a 6 the bound drops to
    // 1844674407370955160 and the text is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::wstring_view SkipBlanks(std::wstring_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  return text;
}

}  // namespace

std::optional<int> ParseInt(std::wstring_view text) {
  text = SkipBlanks(text);
  bool negative = false;
  if (!text.empty() && (text.front() == L'+' || text.front() == L'-')) {
    negative = text.front() == L'-';
    text.remove_prefix(1);
  }
  const auto magnitude = ParseDigits(text);
  if (!magnitude) return std::nullopt;
  // The negative range reaches one further: with a 32-bit int, "-2147483648" is accepted and
  // "2147483648" is not.
  const std::uint64_t limit = negative ? static_cast<std::uint64_t>(std::numeric_limits<int>::max()) + 1
                                       : static_cast<std::uint64_t>(std::numeric_limits<int>::max());
  if (*magnitude > limit) return std::nullopt;
  const std::int64_t value = negative ? -static_cast<std::int64_t>(*magnitude) : static_cast<std::int64_t>(*magnitude);
  return static_cast<int>(value);
}

std::optional<std::uint64_t> ParseUint64(std::wstring_view text) {
  // No sign at all: "-1" must not wrap round to the largest number, and "+5" is no channel id.
  return ParseDigits(SkipBlanks(text));
}

void WideParser::Assign(Option& option, std::wstring_view text) {
  switch (option.kind) {
    case ValueKind::kInt:
      if (auto value = ParseInt(text)) option.value = *value;
      break;
    case ValueKind::kUint64:
      if (auto value = ParseUint64(text)) option.value = *value;
      break;
    case ValueKind::kText:
      option.value = std::wstring(text);
      break;
  }
}

void WideParser::Parse(const std::vector<std::wstring>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::wstring_view arg = args[i];
    if (arg.size() < 3 || arg.substr(0, 2) != L"--") continue;  // short options and plain words
    std::wstring_view name = arg.substr(2);
    std::optional<std::wstring_view> value;
    // Only the first equals sign splits, so "--a=b=c" gives the name "a" and the value "b=c".
    if (const auto equals = name.find(L'='); equals != std::wstring_view::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    const auto it = options_.find(name);
    if (!value) {
      // The value is the next argument, unless there is none or it is the next option.
      if (i + 1 >= args.size() || std::wstring_view(args[i + 1]).substr(0, 2) == L"--") continue;
      // Only a leading "--" marks an option, so a following "-5" is taken as the value. An
      // unregistered option consumes its value here too.
      value = args[++i];
    }
    if (it != options_.end()) Assign(it->second, *value);
  }
}

bool WideParser::Has(std::wstring_view name) const {
  const auto it = options_.find(name);
  return it != options_.end() && !std::holds_alternative<std::monostate>(it->second.value);
}

}  // namespace cmdline
