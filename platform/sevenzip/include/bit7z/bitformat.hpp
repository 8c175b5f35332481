// Archive formats of the 7-Zip kit. Only the 7z format exists here: it is read (BitInFormat)
// and written (BitInOutFormat). Immutable values; any thread.
#pragma once

namespace bit7z {

class BitInFormat {
 public:
  constexpr explicit BitInFormat(unsigned char value) : value_(value) {}
  constexpr unsigned char value() const { return value_; }

 private:
  unsigned char value_;
};

class BitInOutFormat final : public BitInFormat {
 public:
  constexpr explicit BitInOutFormat(unsigned char value) : BitInFormat(value) {}
};

namespace BitFormat {
inline constexpr BitInOutFormat SevenZip{7};
}  // namespace BitFormat

}  // namespace bit7z
