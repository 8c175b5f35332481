/*
 * Re-encodes registry string bytes one unit at a time without rejecting malformed text. ToStored
 * writes each wide unit as one or two 16-bit units, and FromStored joins only a complete surrogate
 * pair back into one wide unit. Both work on raw bytes, so embedded and final zero units pass
 * through like other characters.
 */
#include "string_data.h"

#include <cstring>

#include "win32/registry.h"

namespace platform::registry::string_data {
namespace {

constexpr std::size_t kWideUnit = sizeof(wchar_t);
constexpr char32_t kReplacement = 0xFFFD;

void PutUtf16(std::string& out, char32_t unit) {
  out += static_cast<char>(unit & 0xFF);
  out += static_cast<char>((unit >> 8) & 0xFF);
}

void PutWide(std::string& out, char32_t c) {
  const auto unit = static_cast<wchar_t>(c);
  out.append(reinterpret_cast<const char*>(&unit), kWideUnit);
}

bool IsHighSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

bool IsStringType(std::uint32_t type) {
  return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

std::string ToStored(std::string_view wide_bytes) {
  std::string out;
  const std::size_t units = wide_bytes.size() / kWideUnit;
  out.reserve(units * 2 + 1);
  for (std::size_t i = 0; i < units; ++i) {
    wchar_t unit;
    // The bytes come from a string_view and need not be aligned for wchar_t, so the unit is copied
    // out instead of read through a cast pointer.
    std::memcpy(&unit, wide_bytes.data() + i * kWideUnit, kWideUnit);
    auto c = static_cast<char32_t>(unit);
    if (c > 0x10FFFF) c = kReplacement;  // no UTF-16 form
    if (c < 0x10000) {
      PutUtf16(out, c);  // lone surrogates too: Windows strings may hold them
    } else {
      // For U+1F600 the remainder is 0xF600: its upper bits give 0xD800 + 0x3D = 0xD83D, its lower
      // ten bits 0xDC00 + 0x200 = 0xDE00.
      c -= 0x10000;
      PutUtf16(out, 0xD800 + (c >> 10));
      PutUtf16(out, 0xDC00 + (c & 0x3FF));
    }
  }
  // An incomplete last unit stays incomplete: its first byte, as Windows keeps an odd byte count.
  if (wide_bytes.size() % kWideUnit) out += wide_bytes[units * kWideUnit];
  return out;
}

std::string FromStored(std::string_view stored_bytes) {
  std::string out;
  const std::size_t units = stored_bytes.size() / 2;
  out.reserve(units * kWideUnit + 1);
  auto unit = [&stored_bytes](std::size_t i) {
    // Going through unsigned char stops a byte of 0x80 or more from being sign-extended into the
    // upper bits.
    return static_cast<char32_t>(static_cast<unsigned char>(stored_bytes[2 * i]) |
                                 (static_cast<unsigned char>(stored_bytes[2 * i + 1]) << 8));
  };
  for (std::size_t i = 0; i < units; ++i) {
    const char32_t u = unit(i);
    // The bound on i + 1 comes first, so a high surrogate in the last unit never reads past the
    // data.
    if (IsHighSurrogate(u) && i + 1 < units && IsLowSurrogate(unit(i + 1))) {
      PutWide(out, 0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
      ++i;
      continue;
    }
    PutWide(out, u);
  }
  if (stored_bytes.size() % 2) out += stored_bytes.back();
  return out;
}

}  // namespace platform::registry::string_data
