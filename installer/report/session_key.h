// SessionKey: the process's one AES-128 session key for analytics bodies, and its wrapped form
// for the collector. The key text is 16 characters whose ASCII bytes are both the AES key and the
// IV; the wrapped text is the key text RSA-encrypted under the collector's public key (PKCS#1
// v1.5) and base64-encoded, exactly 172 characters, sent as the "tvr_key" header. The pair is
// made once, on first use, and never changes in the process; when no fresh key can be made the
// fallback pair of the settings is used. These weaknesses (key equals IV, one key per process,
// RSA-1024, no MAC) are the collector's protocol and are kept so that it can read what we send.
// Get is safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

class SessionKey final {
 public:
  struct Pair {
    std::string wrapped;  // 172 base64 characters
    std::string key;      // 16 characters
  };

  // Names of the settings (built_in_settings) this reads on first use.
  static constexpr std::string_view kPublicKeySetting = "collector_public_key";
  static constexpr std::string_view kFallbackKeySetting = "collector_fallback_key";
  static constexpr std::string_view kFallbackWrappedSetting = "collector_fallback_wrapped_key";

  // The process's pair, created on the first call from the settings.
  static const Pair& Get();

  // A fresh pair (16 upper-case hexadecimal digits from 8 random bytes, wrapped under
  // `public_key_pem`) when both parts are usable, else `fallback`.
  static Pair Generate(const Pair& fallback, std::string_view public_key_pem);

  // The 16 AES key (and IV) bytes of a key text: its first 16 bytes, zero-filled when shorter.
  static std::array<std::uint8_t, 16> KeyBytes(std::string_view key_text);

  SessionKey() = delete;
};
