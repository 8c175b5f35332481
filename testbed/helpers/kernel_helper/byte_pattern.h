// The bytes that test processes write into shared memory and check on the other side.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kernel_test {

inline std::uint8_t PatternByte(std::size_t index, unsigned seed) {
  return static_cast<std::uint8_t>((index * 131u + seed * 7u) ^ (index >> 8));
}

}  // namespace kernel_test
