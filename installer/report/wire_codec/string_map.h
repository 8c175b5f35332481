// WireCodec::StringMap: a map kept as two element arrays in insertion order, keys (label
// "string") and values (label given at creation); entry i is key i with value i. What an entry
// holds depends on who filled it: plain texts for writing, complete encoded elements from the
// reader's ReadMap, decoded key texts and raw value bytes from the response attribute reader.
// A value type; not synchronised.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "report/wire_codec/element_array.h"

namespace WireCodec {

class StringMap final {
 public:
  explicit StringMap(std::string value_label = "string") : values_(std::move(value_label)) {}

  std::uint32_t Size() const { return keys_.Count(); }
  // kOk, or kBadArgument when memory is short (the map is then unchanged).
  int Append(std::string_view key, std::string_view value);
  // Makes room for `entries` more entries with keys and values of the given total sizes.
  int Reserve(std::size_t entries, std::size_t key_bytes, std::size_t value_bytes);
  void Clear();

  std::string_view Key(std::uint32_t i) const { return keys_.Element(i); }
  std::string_view Value(std::uint32_t i) const { return values_.Element(i); }
  const ElementArray& Keys() const { return keys_; }
  const ElementArray& Values() const { return values_; }

 private:
  ElementArray keys_{"string"};
  ElementArray values_;
};

}  // namespace WireCodec
