// Wraps a short text for the collector: RSA encryption under a public key given as a PEM
// SubjectPublicKeyInfo block, PKCS#1 v1.5 padding, then base64. Stateless; any thread.
#pragma once

#include <string>
#include <string_view>

// The base64 text of `text`'s RSA encryption under `public_key_pem`, or empty on any failure
// (unreadable or non-RSA key, text too long for the key).
std::string RsaEncryptWithPublicKey(std::string_view text, std::string_view public_key_pem);
