/*
 * Turns the text of layout attributes into colours, integers, rectangles, sizes, booleans and
 * image file names. Rectangles and sizes share one comma splitter, which hands each piece to the
 * integer parser, so blanks around a number are accepted. Text that does not fit gives an empty
 * optional instead of a default, so callers can tell a bad value from a zero.
 */
#include "attributes.h"

#include <cwctype>
#include <vector>

namespace DuiLib::attributes {
namespace {

std::wstring_view Trim(std::wstring_view text) {
  while (!text.empty() && std::iswspace(text.front())) text.remove_prefix(1);
  while (!text.empty() && std::iswspace(text.back())) text.remove_suffix(1);
  return text;
}

// Wants exactly count integers: for four, "1, 2,3,4" passes, while "1,2,3" fails on the count and
// "1,2,3," on its empty last piece.
std::optional<std::vector<int>> ParseInts(std::wstring_view text, std::size_t count) {
  std::vector<int> values;
  while (true) {
    const auto comma = text.find(L',');
    auto value = ParseInt(text.substr(0, comma));
    if (!value) return std::nullopt;
    values.push_back(*value);
    if (comma == std::wstring_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (values.size() != count) return std::nullopt;
  return values;
}

}  // namespace

std::optional<DWORD> ParseColor(std::wstring_view text) {
  text = Trim(text);
  if (!text.empty() && text.front() == L'#') {
    text.remove_prefix(1);
  } else if (text.size() > 2 && text[0] == L'0' && (text[1] == L'x' || text[1] == L'X')) {
    text.remove_prefix(2);
  }
  if (text.size() != 6 && text.size() != 8) return std::nullopt;
  DWORD value = 0;
  for (wchar_t c : text) {
    int digit;
    if (c >= L'0' && c <= L'9') digit = c - L'0';
    else if (c >= L'a' && c <= L'f') digit = c - L'a' + 10;
    else if (c >= L'A' && c <= L'F') digit = c - L'A' + 10;
    else return std::nullopt;
    value = (value << 4) | static_cast<DWORD>(digit);
  }
  // Six digits leave the alpha byte at zero, which would be fully transparent, so it is set here:
  // "#858585" gives 0xFF858585. Eight digits keep their own alpha.
  if (text.size() == 6) value |= 0xFF000000u;
  return value;
}

std::optional<RECT> ParseRect(std::wstring_view text) {
  auto values = ParseInts(text, 4);
  if (!values) return std::nullopt;
  return RECT{(*values)[0], (*values)[1], (*values)[2], (*values)[3]};
}

std::optional<SIZE> ParseSize(std::wstring_view text) {
  auto values = ParseInts(text, 2);
  if (!values) return std::nullopt;
  return SIZE{(*values)[0], (*values)[1]};
}

std::optional<int> ParseInt(std::wstring_view text) {
  text = Trim(text);
  if (text.empty()) return std::nullopt;
  bool negative = false;
  if (text.front() == L'-') {
    negative = true;
    text.remove_prefix(1);
  }
  // At most nine digits: 999999999 fits a 32-bit int, so the loop below cannot overflow. A lone
  // "-" is empty by now and fails here too.
  if (text.empty() || text.size() > 9) return std::nullopt;
  int value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return std::nullopt;
    value = value * 10 + (c - L'0');
  }
  return negative ? -value : value;
}

std::optional<bool> ParseBool(std::wstring_view text) {
  text = Trim(text);
  if (text == L"true" || text == L"1") return true;
  if (text == L"false" || text == L"0") return false;
  return std::nullopt;
}

std::wstring ImageFile(std::wstring_view text) {
  text = Trim(text);
  const auto key = text.find(L"file='");
  if (key == std::wstring_view::npos) return std::wstring(text);
  const auto start = key + 6;
  const auto end = text.find(L'\'', start);
  // A missing closing quote gives an empty name, not the rest of the text.
  if (end == std::wstring_view::npos) return {};
  return std::wstring(text.substr(start, end - start));
}

}  // namespace DuiLib::attributes
