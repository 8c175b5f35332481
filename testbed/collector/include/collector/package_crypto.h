// The collector's side of the package cipher: unwrapping the RSA-wrapped session key with its
// private key, AES-128-CBC (key = IV = the 16 key bytes) with a strict padding check, and gzip.
// Written from the protocol, independent of the installer's code. Stateless; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace collector::package_crypto {

// Base64-decodes `wrapped` and RSA-decrypts it (PKCS#1 v1.5) with `private_key_pem`.
std::optional<std::string> UnwrapKey(std::string_view wrapped, std::string_view private_key_pem);
// RSA-encrypts `text` (PKCS#1 v1.5) under `public_key_pem` and base64-encodes it.
std::optional<std::string> WrapKey(std::string_view text, std::string_view public_key_pem);

// Decrypts and removes the PKCS#7 padding, which must be 1 to 16 bytes all of its own value.
std::optional<std::string> DecryptBody(std::string_view body, std::string_view key, std::string& error);
// Pads (PKCS#7, a whole block when aligned) and encrypts.
std::string EncryptBody(std::string_view plain, std::string_view key);

// A whole gzip stream that must use up all of `input`.
std::optional<std::string> Gunzip(std::string_view input);
std::string Gzip(std::string_view input);

}  // namespace collector::package_crypto
