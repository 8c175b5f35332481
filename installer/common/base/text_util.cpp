/*
 * Converts text between UTF-16 and byte encodings, writes bytes as hex or percent escapes, and
 * splits, parses, compares, searches and replaces text. The conversions share two helpers that
 * differ only in direction and take the code page. CompareVersion builds on SplitString and
 * ParseUint64, and the narrow and wide overloads of searching and replacing share templates.
 * Functions keep no state and return new values.
 */
#include "common/base/text_util.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cwchar>
#include <cwctype>

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

std::wstring MultiByteToWide(UINT code_page, std::string_view text) {
  // The API takes int lengths and fails on a length of zero, so both cases end here with an empty
  // result.
  if (text.empty() || text.size() > 0x7FFFFFFF) return {};
  const int length = static_cast<int>(text.size());
  // The first call only measures. With an explicit length no terminator is counted, and NULs
  // inside the text are converted like other characters.
  const int needed = MultiByteToWideChar(code_page, 0, text.data(), length, nullptr, 0);
  if (needed <= 0) return {};
  std::wstring result(static_cast<std::size_t>(needed), L'\0');
  const int written = MultiByteToWideChar(code_page, 0, text.data(), length, result.data(), needed);
  result.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
  return result;
}

std::string WideToMultiByte(UINT code_page, std::wstring_view text) {
  if (text.empty() || text.size() > 0x7FFFFFFF) return {};
  const int length = static_cast<int>(text.size());
  // The two last arguments must be null for CP_UTF8; for CP_ACP this means that characters the
  // code page lacks are replaced without notice.
  const int needed = WideCharToMultiByte(code_page, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return {};
  std::string result(static_cast<std::size_t>(needed), '\0');
  const int written = WideCharToMultiByte(code_page, 0, text.data(), length, result.data(), needed, nullptr, nullptr);
  result.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
  return result;
}

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

template <typename Char>
std::basic_string<Char> ReplaceAllIn(std::basic_string_view<Char> text, std::basic_string_view<Char> search,
                                     std::basic_string_view<Char> replacement) {
  std::basic_string<Char> result(text);
  // An empty search text matches at every position, so the loop would never end.
  if (search.empty()) return result;
  std::size_t position = 0;
  while ((position = result.find(search, position)) != std::basic_string<Char>::npos) {
    result.replace(position, search.size(), replacement);
    // Continues after the inserted text, so replacing a with aa ends instead of matching its own
    // output.
    position += replacement.size();
  }
  return result;
}

// Without a NUL, find returns npos and substr keeps the whole text.
std::string_view UpToNul(std::string_view text) { return text.substr(0, text.find('\0')); }

}  // namespace

std::wstring Utf8ToWide(std::string_view text) { return MultiByteToWide(CP_UTF8, text); }

std::string WideToUtf8(std::wstring_view text) { return WideToMultiByte(CP_UTF8, text); }

std::string WideToAnsi(std::wstring_view text) { return WideToMultiByte(CP_ACP, text); }

std::string ToHexUpper(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::string result;
  result.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    result += kHexDigits[bytes[i] >> 4];
    result += kHexDigits[bytes[i] & 0x0F];
  }
  return result;
}

std::string UrlEncode(std::string_view text) {
  std::string result;
  result.reserve(text.size() * 3);
  for (const char ch : text) {
    // A plain char may be negative above 0x7F, and the shift below would then index outside the
    // table.
    const auto c = static_cast<unsigned char>(ch);
    if (IsUnreserved(c)) {
      result += ch;
    } else {
      result += '%';
      result += kHexDigits[c >> 4];
      result += kHexDigits[c & 0x0F];
    }
  }
  return result;
}

// Empty parts are kept: a..b split at a dot gives a, an empty part and b, and a delimiter at the
// end adds an empty last part. Empty text gives no parts at all.
std::vector<std::wstring> SplitString(std::wstring_view text, std::wstring_view delimiter) {
  std::vector<std::wstring> parts;
  if (text.empty()) return parts;
  if (delimiter.empty()) {
    parts.emplace_back(text);
    return parts;
  }
  std::size_t position = 0;
  while (true) {
    const std::size_t match = text.find(delimiter, position);
    if (match == std::wstring_view::npos) {
      parts.emplace_back(text.substr(position));
      return parts;
    }
    parts.emplace_back(text.substr(position, match - position));
    position = match + delimiter.size();
  }
}

std::optional<std::uint64_t> ParseUint64(std::wstring_view text) {
  if (text.empty()) return std::nullopt;
  const std::wstring copy(text);  // wcstoull needs a terminated text
  wchar_t* end = nullptr;
  // wcstoull leaves errno alone on success, so an old ERANGE would look like an overflow.
  errno = 0;
  const unsigned long long value = std::wcstoull(copy.c_str(), &end, 10);
  // Fails when no digits were read or the value overflows; text after the digits is ignored, so
  // 12b gives 12.
  if (end == copy.c_str() || errno == ERANGE) return std::nullopt;
  return static_cast<std::uint64_t>(value);
}

// Returns 1, -1 or 0. Parts compare as numbers, so 1.10 is above 1.9. Only parts that both
// versions have count: 1.2 and 1.2.5 give 0.
int CompareVersion(std::wstring_view a, std::wstring_view b) {
  const auto parts_a = SplitString(a, L".");
  const auto parts_b = SplitString(b, L".");
  const std::size_t common = std::min(parts_a.size(), parts_b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const auto value_a = ParseUint64(parts_a[i]);
    const auto value_b = ParseUint64(parts_b[i]);
    if (value_a && value_b) {
      if (*value_a != *value_b) return *value_a > *value_b ? 1 : -1;
    } else if (value_a.has_value() != value_b.has_value()) {
      // A part with a number ranks above one without; two parts without numbers count as equal.
      return value_a ? 1 : -1;
    }
  }
  return 0;
}

bool EqualsNoCase(std::wstring_view a, std::wstring_view b) {
  // The size test must come first, as std::equal reads as many characters from b as a has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) { return std::towlower(x) == std::towlower(y); });
}

namespace {

template <typename Char>
Char AsciiLower(Char c) {
  // Only A to Z change, whatever the locale; other characters must match exactly.
  return c >= 'A' && c <= 'Z' ? static_cast<Char>(c - 'A' + 'a') : c;
}

template <typename Char>
bool ContainsAsciiNoCase(std::basic_string_view<Char> text, std::basic_string_view<Char> needle) {
  // For an empty text, search returns end even when the needle is empty, so that case is tested
  // separately.
  return std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                     [](Char x, Char y) { return AsciiLower(x) == AsciiLower(y); }) != text.end() || needle.empty();
}

}  // namespace

bool ContainsNoCase(std::string_view text, std::string_view needle) { return ContainsAsciiNoCase(text, needle); }

bool ContainsNoCase(std::wstring_view text, std::wstring_view needle) { return ContainsAsciiNoCase(text, needle); }

std::string ReplaceAll(std::string_view text, std::string_view search, std::string_view replacement) {
  // The narrow overload cuts search and replacement at their first NUL, but not the text; the wide
  // one uses all three whole.
  return ReplaceAllIn(text, UpToNul(search), UpToNul(replacement));
}

std::wstring ReplaceAll(std::wstring_view text, std::wstring_view search, std::wstring_view replacement) {
  return ReplaceAllIn(text, search, replacement);
}
