/*
 * Writes text and numbers into the line's fixed buffer; both number writers hand their digits to
 * Append, which alone checks the capacity and drops what no longer fits.
 */
#include "common/base/fixed_line.h"

namespace {

constexpr int kMaxDigits = 20;  // of a 64-bit value, in decimal

}  // namespace

FixedLine& FixedLine::Append(std::string_view text) {
  for (const char c : text) {
    if (size_ == kCapacity) break;
    buffer_[size_++] = c;
  }
  return *this;
}

FixedLine& FixedLine::AppendDecimal(std::uint64_t value, int min_digits) {
  char digits[kMaxDigits];
  int count = 0;
  // Digits come out lowest first and are written backwards below; 7 with min_digits 3 becomes 007.
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int pad = count; pad < min_digits && pad < kMaxDigits; ++pad) Append("0");
  while (count > 0) Append(std::string_view(&digits[--count], 1));
  return *this;
}

FixedLine& FixedLine::AppendHex(std::uint64_t value) {
  constexpr char kDigits[] = "0123456789abcdef";
  bool started = false;
  for (int shift = 60; shift >= 0; shift -= 4) {
    const unsigned nibble = static_cast<unsigned>(value >> shift) & 0xF;
    // Leading zeros are skipped, but not the last digit: 0 gives 0, 0x1a0 gives 1a0.
    if (nibble == 0 && !started && shift != 0) continue;
    started = true;
    Append(std::string_view(&kDigits[nibble], 1));
  }
  return *this;
}
