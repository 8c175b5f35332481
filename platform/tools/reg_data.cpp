/*
 * Turns command-line text into registry value bytes and value bytes back into display text, both
 * driven by a type number. One name table serves the lookup in either direction. ParseData and
 * FormatData each switch on the type and fall back to plain hex digits for types without a case of
 * their own. Numbers are copied in the host's byte order both ways, so what one writes the other
 * reads back.
 */
#include "reg_data.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <cstring>
#include <cwctype>
#include <map>

#include "win32/wide.h"

namespace reg_tool {
namespace {

// The names are upper case, which is why ParseType folds its argument before the lookup.
const std::map<std::wstring, DWORD>& Types() {
  static const std::map<std::wstring, DWORD> types = {
      {L"REG_NONE", REG_NONE},     {L"REG_SZ", REG_SZ},         {L"REG_EXPAND_SZ", REG_EXPAND_SZ},
      {L"REG_BINARY", REG_BINARY}, {L"REG_DWORD", REG_DWORD},   {L"REG_MULTI_SZ", REG_MULTI_SZ},
      {L"REG_QWORD", REG_QWORD}};
  return types;
}

// Reads decimal, or hex after 0x. Empty text counts as 0, so a REG_DWORD without data becomes
// zero. A lone "0x" is too short for the hex branch and fails on its x. max must be at least 15,
// since a digit is subtracted from it.
std::optional<unsigned long long> ParseNumber(const std::wstring& text, unsigned long long max) {
  if (text.empty()) return 0ull;
  const bool hex = text.size() > 2 && text[0] == L'0' && (text[1] == L'x' || text[1] == L'X');
  const std::wstring digits = hex ? text.substr(2) : text;
  if (digits.empty()) return std::nullopt;
  unsigned long long value = 0;
  for (wchar_t c : digits) {
    int digit;
    if (c >= L'0' && c <= L'9') digit = c - L'0';
    else if (hex && std::iswxdigit(c)) digit = std::towlower(c) - L'a' + 10;
    else return std::nullopt;
    const unsigned base = hex ? 16 : 10;
    // Tested before multiplying, so value cannot pass max or wrap. With max 4294967295, the text
    // 4294967296 reaches value 429496729 and digit 6; (max - 6) / 10 is 429496728, so it is
    // refused, while a final 5 passes.
    if (value > (max - static_cast<unsigned>(digit)) / base) return std::nullopt;
    value = value * base + static_cast<unsigned>(digit);
  }
  return value;
}

// String data as the W calls take it: wchar_t units, with the terminating NUL.
std::string WideWithNul(std::wstring_view text) {
  const std::wstring terminated = std::wstring(text) + L'\0';
  return std::string(reinterpret_cast<const char*>(terminated.data()), terminated.size() * sizeof(wchar_t));
}

// The whole wchar_t units of string data returned by a W call.
std::wstring WideText(const std::string& bytes) {
  // The division drops a trailing partial unit.
  std::wstring text(bytes.size() / sizeof(wchar_t), L'\0');
  if (!text.empty()) std::memcpy(text.data(), bytes.data(), text.size() * sizeof(wchar_t));
  return text;
}

}  // namespace

std::optional<DWORD> ParseType(std::wstring_view name) {
  const auto it = Types().find(platform::UpperCase(name));
  if (it == Types().end()) return std::nullopt;
  return it->second;
}

std::wstring TypeName(DWORD type) {
  for (const auto& [name, value] : Types())
    if (value == type) return name;
  return fmt::format(L"0x{:x}", type);
}

std::optional<std::string> ParseData(DWORD type, const std::wstring& text, const std::wstring& separator) {
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: return WideWithNul(text);
    case REG_MULTI_SZ: {
      const std::wstring split = separator.empty() ? L"\\0" : separator;
      std::string bytes;
      std::size_t start = 0;
      // The text a\0b gives a, NUL, b, NUL, then the closing NUL added after the loop. Empty text
      // skips the loop and yields just that closing NUL.
      while (!text.empty() && start <= text.size()) {
        std::size_t end = text.find(split, start);
        // Left at npos, end + split.size() would wrap to a small start and the loop would not
        // finish.
        if (end == std::wstring::npos) end = text.size();
        bytes += WideWithNul(text.substr(start, end - start));
        start = end + split.size();
      }
      return bytes + WideWithNul(L"");
    }
    case REG_DWORD: {
      const auto value = ParseNumber(text, 0xFFFFFFFFull);
      if (!value) return std::nullopt;
      const DWORD dword = static_cast<DWORD>(*value);
      return std::string(reinterpret_cast<const char*>(&dword), sizeof dword);
    }
    case REG_QWORD: {
      const auto value = ParseNumber(text, ~0ull);
      if (!value) return std::nullopt;
      return std::string(reinterpret_cast<const char*>(&*value), sizeof(unsigned long long));
    }
    default: {
      // Two digits make one byte, with no 0x prefix allowed: the pair "0x" itself fails in
      // ParseNumber.
      if (text.size() % 2) return std::nullopt;
      std::string bytes;
      for (std::size_t i = 0; i < text.size(); i += 2) {
        const auto byte = ParseNumber(L"0x" + text.substr(i, 2), 0xFF);
        if (!byte) return std::nullopt;
        bytes += static_cast<char>(*byte);
      }
      return bytes;
    }
  }
}

std::wstring FormatData(DWORD type, const std::string& bytes) {
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
      const std::wstring text = WideText(bytes);
      return text.substr(0, text.find(L'\0'));
    }
    case REG_MULTI_SZ: {
      // Trailing NULs are terminators and are stripped first; those that remain separate items and
      // are shown as \0.
      std::wstring text = WideText(bytes);
      while (!text.empty() && text.back() == L'\0') text.pop_back();
      std::wstring shown;
      for (wchar_t c : text) shown += c == L'\0' ? std::wstring(L"\\0") : std::wstring(1, c);
      return shown;
    }
    case REG_DWORD:
      // A number of the wrong size is still shown, as the hex dump below.
      if (bytes.size() == 4) {
        DWORD value;
        std::memcpy(&value, bytes.data(), 4);
        return fmt::format(L"0x{:x}", value);
      }
      break;
    case REG_QWORD:
      if (bytes.size() == 8) {
        unsigned long long value;
        std::memcpy(&value, bytes.data(), 8);
        return fmt::format(L"0x{:x}", value);
      }
      break;
    default: break;
  }
  // Filled in place: a key of thousands of 2 KB values is shown at the speed of the listing.
  static constexpr wchar_t kDigits[] = L"0123456789ABCDEF";
  std::wstring hex(bytes.size() * 2, L'\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Without the unsigned cast a byte such as 0xF0 could be negative and index before kDigits.
    const auto byte = static_cast<unsigned char>(bytes[i]);
    hex[2 * i] = kDigits[byte >> 4];
    hex[2 * i + 1] = kDigits[byte & 0x0F];
  }
  return hex;
}

}  // namespace reg_tool
