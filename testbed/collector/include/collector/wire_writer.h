// The collector's own writer of the analytics wire format, for its answers; written from the
// byte tables, independent of the installer's codec. Appends to one string; not synchronised.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace collector {

class WireWriter final {
 public:
  void Head(std::uint8_t type, std::uint8_t tag);
  // Narrowed: 0 as type 12, then the smallest of types 0 to 3.
  void Integer(std::int64_t value, std::uint8_t tag);
  void Text(std::string_view text, std::uint8_t tag);
  void Bytes(std::string_view bytes, std::uint8_t tag);
  // Text keys (tag 0) and text values (tag 1).
  void TextMap(const std::vector<std::pair<std::string, std::string>>& entries, std::uint8_t tag);
  // Text keys (tag 0) and byte-block values (tag 1).
  void BytesMap(const std::vector<std::pair<std::string, std::string>>& entries, std::uint8_t tag);
  void Raw(std::string_view bytes) { out_ += bytes; }

  const std::string& Output() const { return out_; }

 private:
  void BigEndian(std::uint64_t value, int width);

  std::string out_;
};

}  // namespace collector
