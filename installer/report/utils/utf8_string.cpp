/*
 * Validates byte strings as UTF-8 and counts their code points, in both cases by stepping from one
 * lead byte to the next. The constructor and the assignment operator both go through Assign, which
 * counts only bytes that have passed the check.
 */
#include "report/utils/utf8_string.h"

#include <stdexcept>

namespace utils {
namespace {

bool IsContinuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

// Takes the step from the lead byte alone and does not look at continuation bytes, so the input
// must already have passed IsValid. "a" followed by E2 82 AC steps 1 and then 3, giving 2.
std::size_t CountCodePoints(std::string_view bytes) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < bytes.size(); ++count) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if ((c & 0xF8) == 0xF0) {
      i += 4;
    } else if ((c & 0xF0) == 0xE0) {
      i += 3;
    } else if ((c & 0xE0) == 0xC0) {
      i += 2;
    } else {
      i += 1;
    }
  }
  return count;
}

}  // namespace

bool Utf8String::IsValid(std::string_view bytes) {
  const std::size_t n = bytes.size();
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = at(i);
    if (c <= 0x7F) {
      i += 1;
    } else if (c >= 0xC0 && c <= 0xDF) {
      if (i + 1 >= n || !IsContinuation(at(i + 1))) return false;
      i += 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      if (i + 2 >= n) return false;
      const unsigned char second = at(i + 1);
      // After E0, a second byte below A0 would encode a value under U+0800, which fits in two
      // bytes; after ED, one above 9F would encode a surrogate, U+D800 to U+DFFF.
      const bool second_ok = c == 0xE0   ? (second >= 0xA0 && second <= 0xBF)
                             : c == 0xED ? (second >= 0x80 && second <= 0x9F)
                                         : IsContinuation(second);
      if (!second_ok || !IsContinuation(at(i + 2))) return false;
      i += 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      if (i + 3 >= n) return false;
      const unsigned char second = at(i + 1);
      // After F0, a second byte below 90 would encode a value under U+10000; after F4, one above
      // 8F would pass U+10FFFF.
      const bool second_ok = c == 0xF0   ? (second >= 0x90 && second <= 0xBF)
                             : c == 0xF4 ? (second >= 0x80 && second <= 0x8F)
                                         : IsContinuation(second);
      if (!second_ok || !IsContinuation(at(i + 2)) || !IsContinuation(at(i + 3))) return false;
      i += 4;
    } else {
      return false;
    }
  }
  return true;
}

Utf8String::Utf8String(std::string_view bytes) { Assign(bytes); }

Utf8String& Utf8String::operator=(const char* text) {
  // Null becomes an empty view here, because building a string_view from a null pointer is
  // undefined.
  Assign(text ? std::string_view(text) : std::string_view());
  return *this;
}

void Utf8String::Assign(std::string_view bytes) {
  if (!IsValid(bytes)) throw std::invalid_argument("Invalid UTF-8 string\n");
  text.assign(bytes);
  code_points = CountCodePoints(bytes);
}

}  // namespace utils
