// FixedLine: a line of text built in a buffer of its own, for code that must neither allocate
// nor lock (the crash logger, which runs while the process is crashing). What does not fit is
// cut. A value type used by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

class FixedLine final {
 public:
  static constexpr std::size_t kCapacity = 512;

  FixedLine& Append(std::string_view text);
  // Decimal digits, padded with zeros on the left to at least `min_digits`.
  FixedLine& AppendDecimal(std::uint64_t value, int min_digits = 1);
  // Lower-case hexadecimal digits, without a prefix.
  FixedLine& AppendHex(std::uint64_t value);

  std::string_view View() const { return {buffer_, size_}; }
  // Characters that still fit.
  std::size_t Room() const { return kCapacity - size_; }

 private:
  char buffer_[kCapacity];
  std::size_t size_ = 0;
};
