/*
 * Makes the session key pair on first use and converts key text into cipher bytes.
 */
#include "report/session_key.h"

#include <openssl/rand.h>

#include <cstdio>
#include <cstring>

#include "common/base/built_in_settings.h"
#include "report/rsa_encrypt.h"

namespace {

// A 1024-bit RSA result is 128 bytes, and base64 turns those into 43 groups of 4 characters.
constexpr std::size_t kWrappedLength = 172;

}  // namespace

const SessionKey::Pair& SessionKey::Get() {
  // A function-local static is initialised once even when threads race here, so they all see the
  // same pair.
  static const Pair pair = [] {
    const Pair fallback{built_in_settings::Get(kFallbackWrappedSetting), built_in_settings::Get(kFallbackKeySetting)};
    return Generate(fallback, built_in_settings::Get(kPublicKeySetting));
  }();
  return pair;
}

SessionKey::Pair SessionKey::Generate(const Pair& fallback, std::string_view public_key_pem) {
  unsigned char random[8];
  if (RAND_bytes(random, sizeof(random)) != 1) return fallback;
  // Sixteen hexadecimal digits and the terminating NUL.
  char key[17];
  std::snprintf(key, sizeof(key), "%02X%02X%02X%02X%02X%02X%02X%02X", random[0], random[1], random[2], random[3],
                random[4], random[5], random[6], random[7]);
  std::string wrapped = RsaEncryptWithPublicKey(key, public_key_pem);
  if (wrapped.size() != kWrappedLength) return fallback;
  return Pair{std::move(wrapped), key};
}

std::array<std::uint8_t, 16> SessionKey::KeyBytes(std::string_view key_text) {
  std::array<std::uint8_t, 16> bytes{};
  // The smaller length is copied, so a short text leaves the zeros from the initialiser in place.
  std::memcpy(bytes.data(), key_text.data(), key_text.size() < bytes.size() ? key_text.size() : bytes.size());
  return bytes;
}
