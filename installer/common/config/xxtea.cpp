/*
 * Enciphers text by packing its bytes into 32-bit words, appending a length word, and mixing the
 * whole array in place as one block. Decryption runs the rounds backwards and then uses the length
 * word both to cut off the padding and to reject a result that does not fit. The base64 pair wraps
 * these two functions but takes the key first, whereas the raw pair takes it second.
 */
#include "common/config/xxtea.h"

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <vector>

#include "report/base64.h"

namespace {

constexpr std::uint32_t kDelta = 0x9E3779B9;

using Key = std::array<std::uint32_t, 4>;
using Words = std::vector<std::uint32_t>;

Key MakeKey(std::string_view key_text) {
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < bytes.size() && i < key_text.size() && key_text[i] != '\0'; ++i)
    bytes[i] = static_cast<std::uint8_t>(key_text[i]);
  Key key{};
  // Same byte order as ToWords. The top byte is widened before its shift, because shifting a
  // promoted int by 24 could reach the sign bit.
  for (std::size_t i = 0; i < key.size(); ++i)
    key[i] = bytes[4 * i] | (bytes[4 * i + 1] << 8) | (bytes[4 * i + 2] << 16) | (std::uint32_t{bytes[4 * i + 3]} << 24);
  return key;
}

// Little-endian words of the bytes, the last word zero-padded.
Words ToWords(std::string_view bytes) {
  // Rounds up to whole words: 5 bytes give (5 + 3) / 4 = 2.
  Words words((bytes.size() + 3) / 4, 0);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    words[i / 4] |= std::uint32_t{static_cast<std::uint8_t>(bytes[i])} << (8 * (i % 4));
  return words;
}

// `length` must not exceed four times the word count; both callers keep to that.
std::string ToBytes(const Words& words, std::size_t length) {
  std::string bytes(length, '\0');
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((words[i / 4] >> (8 * (i % 4))) & 0xFF);
  return bytes;
}

std::uint32_t Mix(std::uint32_t y, std::uint32_t z, std::uint32_t sum, std::size_t p, std::uint32_t e, const Key& k) {
  // The sums rely on unsigned wrap-around, and both directions must use this same formula, or
  // stored rows no longer decipher.
  return (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (k[(p & 3) ^ e] ^ z));
}

void Encipher(Words& v, const Key& k) {
  const std::size_t n = v.size();
  // Short data gets more rounds: 2 words give 6 + 26 = 32, while 53 or more give 6. An empty array
  // would divide by zero.
  std::uint32_t rounds = 6 + 52 / static_cast<std::uint32_t>(n);
  std::uint32_t sum = 0;
  std::uint32_t z = v[n - 1];
  while (rounds-- > 0) {
    sum += kDelta;
    const std::uint32_t e = (sum >> 2) & 3;
    for (std::size_t p = 0; p < n; ++p) {
      const std::uint32_t y = v[(p + 1) % n];
      // z carries the word just changed into the next step. For the last word, y is v[0] as
      // already changed in this round, so the order of the loop matters.
      z = v[p] += Mix(y, z, sum, p, e, k);
    }
  }
}

void Decipher(Words& v, const Key& k) {
  const std::size_t n = v.size();
  std::uint32_t rounds = 6 + 52 / static_cast<std::uint32_t>(n);
  // Starts at the sum Encipher ended with and steps down, undoing the last round first.
  std::uint32_t sum = rounds * kDelta;
  std::uint32_t y = v[0];
  while (rounds-- > 0) {
    const std::uint32_t e = (sum >> 2) & 3;
    // Runs from n - 1 down to 0, the reverse of Encipher, so each step sees the neighbours that
    // were used when the word was enciphered.
    for (std::size_t p = n; p-- > 0;) {
      const std::uint32_t z = v[(p + n - 1) % n];
      y = v[p] -= Mix(y, z, sum, p, e, k);
    }
    sum -= kDelta;
  }
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Strict base64: whole quads, the alphabet only, "=" only as the last one or two characters.
std::optional<std::string> DecodeBase64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  for (std::size_t i = 0; i < text.size() - padding; ++i)
    if (Base64Value(text[i]) < 0) return std::nullopt;
  std::string decoded(text.size() / 4 * 3, '\0');
  const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                                     reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (length < 0 || static_cast<std::size_t>(length) < padding) return std::nullopt;
  // EVP_DecodeBlock counts three bytes for every quad, padding included: "TQ==" reports 3, and
  // taking off 2 leaves the one real byte.
  decoded.resize(static_cast<std::size_t>(length) - padding);
  return decoded;
}

}  // namespace

std::optional<std::string> XxteaEncrypt(std::string_view data, std::string_view key) {
  // The length has to fit the single 32-bit word appended below.
  if (data.empty() || data.size() > 0xFFFFFFFFu) return std::nullopt;
  Words words = ToWords(data);
  words.push_back(static_cast<std::uint32_t>(data.size()));
  Encipher(words, MakeKey(key));
  return ToBytes(words, words.size() * 4);
}

std::optional<std::string> XxteaDecrypt(std::string_view cipher, std::string_view key) {
  if (cipher.empty()) return std::nullopt;
  Words words = ToWords(cipher);
  // One word alone is not deciphered; it then passes the range check only when it is 0, giving
  // empty data.
  if (words.size() >= 2) Decipher(words, MakeKey(key));
  const auto word_count = static_cast<std::int64_t>(words.size());
  const std::int64_t stored_length = words.back();
  // Three words leave two for data, so the length must be 5 to 8 (4 * 3 - 7 to 4 * 3 - 4). This is
  // the only check on the deciphered result. Signed arithmetic lets the lower bound go below zero.
  if (stored_length < 4 * word_count - 7 || stored_length > 4 * word_count - 4) return std::nullopt;
  return ToBytes(words, static_cast<std::size_t>(stored_length));
}

std::string XxteaEncryptToBase64(std::string_view key, std::string_view data) {
  const auto cipher = XxteaEncrypt(data, key);
  return cipher ? Base64Encode(cipher->data(), cipher->size()) : std::string();
}

std::string XxteaDecryptFromBase64(std::string_view key, std::string_view base64) {
  const auto decoded = DecodeBase64(base64.substr(0, base64.find('\0')));
  if (!decoded || decoded->empty()) return {};
  return XxteaDecrypt(*decoded, key).value_or(std::string());
}
