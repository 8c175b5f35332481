// Status codes, element types and limits shared by the analytics SDK's tagged binary codec
// (byte buffers, element arrays, string maps, writer and reader). Constants only; any thread.
#pragma once

#include <cstdint>

namespace WireCodec {

// Every codec operation returns one of these.
constexpr int kOk = 0;
constexpr int kDecodeError = -3;   // the reader's message says what went wrong
constexpr int kBadArgument = -5;   // missing buffer, negative length, or no memory
constexpr int kFieldAbsent = -6;   // only from SeekField for an optional field

// Element types: the low 4 bits of an element head.
enum ElementType : std::uint8_t {
  kInt8 = 0,
  kInt16 = 1,
  kInt32 = 2,
  kInt64 = 3,
  kFloat = 4,
  kDouble = 5,
  kShortText = 6,
  kLongText = 7,
  kMap = 8,
  kList = 9,
  kStructBegin = 10,
  kStructEnd = 11,
  kZero = 12,
  kBytes = 13,
};

// Tags up to this value fit the one-byte head; larger tags take a second byte.
constexpr std::uint8_t kLastShortTag = 14;
// A long text whose declared length is larger is refused before its bytes are read.
constexpr std::uint32_t kMaxLongText = 104857600;
// Deepest nesting of structs, maps and lists a reader follows; the collector's bytes are not
// trusted, so a deeper input is a decode error rather than a deep recursion.
constexpr int kMaxNesting = 64;

}  // namespace WireCodec
