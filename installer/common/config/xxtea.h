// The XXTEA (Corrected Block TEA) cipher in the framing that the local key/value store's
// enciphered column uses, and its base64 wrapping. The framing must stay byte-exact: rows
// written by earlier runs are read back with it. The key is caller data (the store builds it
// from the device id); its first 16 bytes are used, zero-padded and cut at the first NUL.
// Stateless; any thread may call these.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Data bytes → cipher bytes (the data padded to whole words, then one word holding the data
// length). Nothing for empty data.
std::optional<std::string> XxteaEncrypt(std::string_view data, std::string_view key);
// Cipher bytes → data bytes; nothing when the stored length does not fit the cipher.
std::optional<std::string> XxteaDecrypt(std::string_view cipher, std::string_view key);

// Base64 (standard alphabet, padded, no line breaks) of the cipher; empty on any failure.
std::string XxteaEncryptToBase64(std::string_view key, std::string_view data);
// The data back from such a text (read up to its first NUL); empty on any failure.
std::string XxteaDecryptFromBase64(std::string_view key, std::string_view base64);
