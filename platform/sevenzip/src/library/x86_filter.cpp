#include "x86_filter.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sevenzip {
namespace {

// An operand's top byte that the encoder converts: a near address, forward or back.
bool IsNearByte(std::uint8_t byte) { return byte == 0x00 || byte == 0xFF; }

// The mask holds which of the last three positions held an E8 or E9 that was not converted.
constexpr bool kMaskAllowed[8] = {true, true, true, false, true, false, false, false};
constexpr int kMaskToByte[8] = {0, 1, 2, 2, 3, 3, 3, 3};

// The first E8 or E9 at or after `at`, or `end`.
std::size_t NextOpcode(const std::uint8_t* data, std::size_t at, std::size_t end) {
#if defined(__SSE2__)
  const __m128i low_bit_cleared = _mm_set1_epi8(static_cast<char>(0xFE));
  const __m128i call = _mm_set1_epi8(static_cast<char>(0xE8));
  for (; at + 16 <= end; at += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    const int hits = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(bytes, low_bit_cleared), call));
    if (hits != 0) return at + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
  }
#endif
  while (at < end && (data[at] & 0xFE) != 0xE8) ++at;
  return at;
}

}  // namespace

std::size_t X86Filter::Decode(std::uint8_t* data, std::size_t end, std::uint32_t position) {
  std::uint32_t mask = mask_;
  std::size_t at = 0, previous = static_cast<std::size_t>(-1);  // the last E8 or E9 seen, before data
  for (;;) {
    at = NextOpcode(data, at, end);
    if (at >= end) break;
    std::uint8_t* const op = data + at;
    const std::size_t distance = at - previous;
    previous = at;
    if (distance > 3) {
      mask = 0;
    } else {
      mask = (mask << (distance - 1)) & 7;
      if (mask != 0 && (!kMaskAllowed[mask] || IsNearByte(op[4 - kMaskToByte[mask]]))) {
        mask = ((mask << 1) & 7) | 1;
        ++at;
        continue;
      }
    }
    if (!IsNearByte(op[4])) {
      mask = ((mask << 1) & 7) | 1;
      ++at;
      continue;
    }
    std::uint32_t source = static_cast<std::uint32_t>(op[4]) << 24 | static_cast<std::uint32_t>(op[3]) << 16 |
                           static_cast<std::uint32_t>(op[2]) << 8 | op[1];
    const std::uint32_t next = position + static_cast<std::uint32_t>(at) + 5;
    std::uint32_t target;
    for (;;) {
      target = source - next;
      if (mask == 0) break;
      const int shift = kMaskToByte[mask] * 8;
      if (!IsNearByte(static_cast<std::uint8_t>(target >> (24 - shift)))) break;
      source = target ^ ((1u << (32 - shift)) - 1);
    }
    op[4] = static_cast<std::uint8_t>(~(((target >> 24) & 1) - 1));
    op[3] = static_cast<std::uint8_t>(target >> 16);
    op[2] = static_cast<std::uint8_t>(target >> 8);
    op[1] = static_cast<std::uint8_t>(target);
    at += 5;
  }
  // The mask as seen from `at`, where the next call starts.
  const std::size_t distance = at - previous;
  mask_ = distance > 3 ? 0 : (mask << (distance - 1)) & 7;
  return at;
}

std::size_t X86Filter::ResyncPoint(const std::uint8_t* data, std::size_t size) {
  std::size_t clean = 0;  // bytes without an E8 or E9 just before `at`
  for (std::size_t at = 0; at < size; ++at) {
    if (clean >= 4) return at;
    clean = (data[at] & 0xFE) == 0xE8 ? 0 : clean + 1;
  }
  return 0;
}

}  // namespace sevenzip
