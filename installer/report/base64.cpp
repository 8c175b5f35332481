#include "report/base64.h"

#include <openssl/evp.h>

std::string Base64Encode(const void* bytes, std::size_t length) {
  std::string text(4 * ((length + 2) / 3), '\0');
  // EVP_EncodeBlock takes an int length; bigger inputs are encoded in whole 3-byte groups.
  const auto* in = static_cast<const unsigned char*>(bytes);
  auto* out = reinterpret_cast<unsigned char*>(text.data());
  constexpr std::size_t kSlice = 3 * (1u << 28);
  while (length > 0) {
    const std::size_t slice = length < kSlice ? length : kSlice;
    out += EVP_EncodeBlock(out, in, static_cast<int>(slice));
    in += slice;
    length -= slice;
  }
  return text;
}
