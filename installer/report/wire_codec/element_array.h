// WireCodec::ElementArray: a sequence of byte strings kept in one data buffer with an offset
// table (count + 1 offsets, the last one the end of the data), labelled with the element type it
// holds ("string", "char", ...). The label never reaches the wire. A value type; not synchronised.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace WireCodec {

class ElementArray final {
 public:
  explicit ElementArray(std::string label) : label_(std::move(label)) {}

  // kOk, or kBadArgument when the data would pass 32 bits or memory is short.
  int Append(std::string_view element);
  // Makes room for `count` more elements of `bytes` bytes together; kBadArgument when short of memory.
  int Reserve(std::size_t count, std::size_t bytes);
  // Drops the last element (Count() > 0).
  void PopBack();

  std::uint32_t Count() const { return static_cast<std::uint32_t>(offsets_.size() - 1); }
  // Bytes of all elements together.
  std::size_t DataSize() const { return data_.size(); }
  // Element i (i < Count()).
  std::string_view Element(std::uint32_t i) const {
    return std::string_view(data_).substr(offsets_[i], offsets_[i + 1] - offsets_[i]);
  }
  const std::string& Label() const { return label_; }

 private:
  std::string label_;
  std::string data_;
  std::vector<std::uint32_t> offsets_{0};
};

}  // namespace WireCodec
