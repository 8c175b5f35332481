// utils::Utf8String: a byte string known to be valid UTF-8, with its number of characters.
// Building or assigning checks the bytes; a failed check keeps the previous value and throws
// std::invalid_argument("Invalid UTF-8 string\n"). A plain value; one thread at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace utils {

class Utf8String final {
 public:
  Utf8String() = default;
  explicit Utf8String(std::string_view bytes);
  Utf8String& operator=(const char* text);

  // The check on its own: the sequences of well-formed UTF-8 (surrogates and values above
  // U+10FFFF refused; two-byte overlong forms accepted).
  static bool IsValid(std::string_view bytes);

  std::string text;
  std::size_t code_points = 0;

 private:
  void Assign(std::string_view bytes);
};

}  // namespace utils
