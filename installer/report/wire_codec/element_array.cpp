/*
 * Keeps elements as slices of one buffer: "ab" and "c" give the data "abc" and the offsets 0, 2,
 * 3.
 */
#include "report/wire_codec/element_array.h"

#include <limits>
#include <new>
#include <stdexcept>

#include "report/wire_codec/wire_codec.h"

namespace WireCodec {

int ElementArray::Append(std::string_view element) {
  constexpr std::size_t kMax = std::numeric_limits<std::uint32_t>::max();
  if (element.size() > kMax - data_.size()) return kBadArgument;
  try {
    data_.append(element);
    offsets_.push_back(static_cast<std::uint32_t>(data_.size()));
  } catch (const std::bad_alloc&) {
    // When push_back fails after the data has grown, cutting back to the last offset removes bytes
    // that no element owns.
    data_.resize(offsets_.back());
    return kBadArgument;
  }
  return kOk;
}

int ElementArray::Reserve(std::size_t count, std::size_t bytes) {
  try {
    offsets_.reserve(offsets_.size() + count);
    data_.reserve(data_.size() + bytes);
  } catch (const std::exception&) {
    // The wider catch also covers std::length_error, thrown for a request beyond max_size.
    return kBadArgument;
  }
  return kOk;
}

void ElementArray::PopBack() {
  // The end offset goes first, so back() is then the end of the previous element: 0, 2, 3 becomes
  // 0, 2 and the data keeps two bytes.
  offsets_.pop_back();
  data_.resize(offsets_.back());
}

}  // namespace WireCodec
