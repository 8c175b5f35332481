/*
 * Each change to the buffer first checks the 32-bit limit and then turns std::bad_alloc into a
 * status, so callers test one return value for both.
 */
#include "report/wire_codec/byte_string.h"

#include <limits>
#include <new>

#include "report/wire_codec/wire_codec.h"

namespace WireCodec {
namespace {

// The length must stay below 2^32 - 1 so that length + 1 (the NUL) fits the 32-bit capacity.
bool FitsLength(std::size_t current, std::size_t extra) {
  constexpr std::size_t kMax = std::numeric_limits<std::uint32_t>::max() - 1;
  // extra is compared first so that kMax - extra cannot wrap; adding the two sizes instead could
  // wrap where size_t has 32 bits.
  return extra <= kMax && current <= kMax - extra;
}

}  // namespace

// length is the total capacity wanted, not an amount on top of size().
int ByteString::Reserve(std::size_t length) {
  if (!FitsLength(0, length)) return kBadArgument;
  try {
    bytes_.reserve(length);
  } catch (const std::bad_alloc&) {
    return kBadArgument;
  }
  return kOk;
}

int ByteString::Assign(const void* bytes, std::size_t length) {
  if ((bytes == nullptr && length != 0) || !FitsLength(0, length)) return kBadArgument;
  try {
    bytes_.assign(static_cast<const char*>(bytes), length);
  } catch (const std::bad_alloc&) {
    return kBadArgument;
  }
  return kOk;
}

int ByteString::Append(const void* bytes, std::size_t length) {
  // A null pointer is accepted only with a length of zero.
  if ((bytes == nullptr && length != 0) || !FitsLength(bytes_.size(), length)) return kBadArgument;
  try {
    bytes_.append(static_cast<const char*>(bytes), length);
  } catch (const std::bad_alloc&) {
    return kBadArgument;
  }
  return kOk;
}

}  // namespace WireCodec
