/*
 * Checks the XXTEA functions and their Base64 wrappers against a separate implementation of the
 * cipher. ReferenceBtea works in place on 32-bit words, and Words turns byte strings into such
 * words, so the tests can rebuild the expected cipher text from the data, its zero padding and a
 * final word with the byte length. The same reference also builds a cipher text with a false
 * length, to see that decryption refuses it.
 */
#include "common/config/xxtea.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// The published reference XXTEA (Needham and Wheeler's corrected block TEA), written
// independently of the code under test: n > 0 enciphers n words, n < 0 deciphers -n words.
void ReferenceBtea(std::uint32_t* v, int n, const std::uint32_t key[4]) {
  const std::uint32_t delta = 0x9e3779b9;
  std::uint32_t y, z, sum;
  unsigned p, rounds, e;
// The macro works on the local y, z, sum, p and e, so each of them must be current before it is
// used.
#define MX (((z >> 5 ^ y << 2) + (y >> 3 ^ z << 4)) ^ ((sum ^ y) + (key[(p & 3) ^ e] ^ z)))
  if (n > 1) {
    // Shorter blocks get more rounds: 4 words take 6 + 52 / 4 = 19, and 2 words take 32.
    rounds = 6 + 52 / n;
    sum = 0;
    z = v[n - 1];
    do {
      sum += delta;
      e = (sum >> 2) & 3;
      for (p = 0; p < static_cast<unsigned>(n - 1); p++) {
        y = v[p + 1];
        z = v[p] += MX;
      }
      y = v[0];
      z = v[n - 1] += MX;
    } while (--rounds);
  } else if (n < -1) {
    n = -n;
    rounds = 6 + 52 / n;
    // Deciphering starts from the sum that enciphering ended with, modulo 2^32, and counts it
    // down.
    sum = rounds * delta;
    y = v[0];
    do {
      e = (sum >> 2) & 3;
      // The words are undone from last to first, because each was mixed with its neighbours'
      // values at that moment.
      for (p = n - 1; p > 0; p--) {
        z = v[p - 1];
        y = v[p] -= MX;
      }
      z = v[n - 1];
      y = v[0] -= MX;
      sum -= delta;
    } while (--rounds);
  }
#undef MX
}

std::vector<std::uint32_t> Words(const std::string& bytes) {
  std::vector<std::uint32_t> words(bytes.size() / 4);
  std::memcpy(words.data(), bytes.data(), words.size() * 4);  // little-endian host
  return words;
}

// Each word holds four key bytes, lowest first: "0123" is 30 31 32 33 and becomes 0x33323130.
const std::uint32_t kKeyWords[4] = {0x33323130, 0x37363534, 0x62613938, 0x66656463};  // "0123456789abcdef"

TEST(Xxtea, CipherMatchesTheReferenceAlgorithmAndFraming) {
  const std::string data = "hello, store";  // 12 bytes: 3 words and the length word
  const auto cipher = XxteaEncrypt(data, "0123456789abcdef");
  ASSERT_TRUE(cipher);
  ASSERT_EQ(cipher->size(), 16u);
  std::vector<std::uint32_t> expected = Words(data);
  // The length word counts bytes, 12, not words.
  expected.push_back(12);
  ReferenceBtea(expected.data(), 4, kKeyWords);
  EXPECT_EQ(Words(*cipher), expected);

  auto deciphered = Words(*cipher);
  ReferenceBtea(deciphered.data(), -4, kKeyWords);
  EXPECT_EQ(deciphered.back(), 12u);
  EXPECT_EQ(XxteaDecrypt(*cipher, "0123456789abcdef"), data);
}

TEST(Xxtea, CipherSizeIsPaddedDataPlusLengthWord) {
  // 5 bytes are padded to 8 and the length word adds 4, which gives 12.
  for (const auto& [length, size] : std::vector<std::pair<std::size_t, std::size_t>>{{1, 8}, {4, 8}, {5, 12}, {8, 12}}) {
    const std::string data(length, 'x');
    const auto cipher = XxteaEncrypt(data, "k");
    ASSERT_TRUE(cipher);
    EXPECT_EQ(cipher->size(), size) << length;
    EXPECT_EQ(XxteaDecrypt(*cipher, "k"), data);
  }
  EXPECT_FALSE(XxteaEncrypt("", "k")) << "empty data fails";
  EXPECT_FALSE(XxteaDecrypt("", "k"));
}

TEST(Xxtea, KeyIsFirstSixteenBytesCutAtNul) {
  const std::string data = "payload";
  EXPECT_EQ(XxteaEncrypt(data, "0123456789abcdefXYZW"), XxteaEncrypt(data, "0123456789abcdef"));
  EXPECT_EQ(XxteaEncrypt(data, std::string_view("abc\0zzzz", 8)), XxteaEncrypt(data, "abc"));
  // A key shorter than 16 bytes is filled up with zeros, so both spellings give the same cipher
  // text.
  EXPECT_EQ(XxteaEncrypt(data, "abc"), XxteaEncrypt(data, std::string_view("abc\0\0\0\0\0\0\0\0\0\0\0\0\0", 16)));
  EXPECT_NE(XxteaEncrypt(data, "abc"), XxteaEncrypt(data, "abd"));
}

TEST(Xxtea, DecryptRejectsAStoredLengthThatDoesNotFit) {
  // Two words whose deciphered length word is 5: above 4 * 2 - 4.
  std::uint32_t words[2] = {0x11223344, 5};
  // Enciphering with the reference gives a well-formed cipher text whose only fault is the length
  // inside it.
  ReferenceBtea(words, 2, kKeyWords);
  const std::string cipher(reinterpret_cast<const char*>(words), sizeof words);
  EXPECT_FALSE(XxteaDecrypt(cipher, "0123456789abcdef"));
  EXPECT_FALSE(XxteaDecrypt(*XxteaEncrypt("abcdefgh", "a"), "b")) << "a wrong key reads a wrong length";
}

TEST(Xxtea, Base64Wrapping) {
  const std::string key = "device-key-0123456789";
  const std::string data("json\0with nul", 13);
  const std::string text = XxteaEncryptToBase64(key, data);
  // 13 bytes are padded to 16, plus 4 for the length, which makes 20; Base64 turns these into 7
  // groups of 4 characters.
  EXPECT_EQ(text.size(), 28u) << "20 cipher bytes";
  EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="), std::string::npos);
  EXPECT_EQ(XxteaDecryptFromBase64(key, text), data);
  EXPECT_EQ(XxteaDecryptFromBase64(key, text + std::string("\0garbage", 8)), data) << "read up to the first NUL";
  EXPECT_EQ(XxteaEncryptToBase64(key, ""), "");

  // "AAAA" is valid Base64 but decodes to 3 bytes, less than one word. The others have misplaced
  // padding, a foreign character or no data.
  for (const char* bad : {"", "QUJD==", "QUJDRA!=", "QU=DRA==", "====", "AAAA"}) {
    EXPECT_EQ(XxteaDecryptFromBase64(key, bad), "") << bad;
  }
}

}  // namespace
