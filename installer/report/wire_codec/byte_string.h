// WireCodec::ByteString: the codec's growable byte buffer. Its bytes are always followed by one
// NUL that the length does not count, and the length is kept within 32 bits as the wire needs.
// A value type owned by whoever holds it; not synchronised.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace WireCodec {

class ByteString final {
 public:
  ByteString() = default;
  explicit ByteString(std::string_view bytes) : bytes_(bytes) {}

  // Each returns kOk, or kBadArgument when the result would not fit 32 bits or memory is short.
  int Reserve(std::size_t length);
  int Assign(const void* bytes, std::size_t length);
  int Append(const void* bytes, std::size_t length);
  int Append(std::string_view bytes) { return Append(bytes.data(), bytes.size()); }
  int AppendByte(std::uint8_t byte) {
    // Heads and short lengths come one byte at a time; this path stays inline.
    if (bytes_.size() < bytes_.capacity()) {
      bytes_.push_back(static_cast<char>(byte));
      return 0;
    }
    return Append(&byte, 1);
  }

  void Clear() { bytes_.clear(); }
  const std::uint8_t* data() const { return reinterpret_cast<const std::uint8_t*>(bytes_.data()); }
  std::uint32_t size() const { return static_cast<std::uint32_t>(bytes_.size()); }
  bool empty() const { return bytes_.empty(); }
  std::string_view view() const { return bytes_; }
  // Hands the bytes over, leaving this buffer empty.
  std::string Release() { return std::move(bytes_); }

  friend bool operator==(const ByteString& a, const ByteString& b) { return a.bytes_ == b.bytes_; }

 private:
  std::string bytes_;
};

}  // namespace WireCodec
