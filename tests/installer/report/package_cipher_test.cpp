// Compression and encryption of bodies, and the session key with its RSA-wrapped form.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <set>
#include <string>

#include "collector/package_crypto.h"
#include "collector/test_keys.h"
#include "common/base/built_in_settings.h"
#include "report/base64.h"
#include "report/gzip.h"
#include "report/request_codec.h"
#include "report/rsa_encrypt.h"
#include "report/session_key.h"
#include "test_support.h"

namespace {

using wire_test::ToHex;

std::string RandomBytes(std::size_t length, unsigned seed) {
  // The output of mt19937 is fixed by the standard, so a given seed yields the same bytes on every
  // run and a failure can be repeated.
  std::mt19937 random(seed);
  std::string bytes(length, '\0');
  for (auto& b : bytes) b = static_cast<char>(random());
  return bytes;
}

// AES-128 with the session key and no chaining or padding (one block, ECB).
std::string AesBlock(std::string_view block, std::string_view key) {
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(context, EVP_aes_128_ecb(), nullptr, reinterpret_cast<const unsigned char*>(key.data()), nullptr);
  // With padding off, one full block in gives one full block out and no final call is needed.
  EVP_CIPHER_CTX_set_padding(context, 0);
  std::string out(16, '\0');
  int n = 0;
  EVP_EncryptUpdate(context, reinterpret_cast<unsigned char*>(out.data()), &n,
                    reinterpret_cast<const unsigned char*>(block.data()), 16);
  EVP_CIPHER_CTX_free(context);
  return out;
}

// CBC decryption that leaves the padding in place.
std::string RawDecrypt(std::string_view body, std::string_view key) {
  std::string plain(body.size(), '\0');
  // The key is the first chaining value because the bodies use it as their initialisation vector.
  std::string previous(key);
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  EVP_DecryptInit_ex(context, EVP_aes_128_ecb(), nullptr, reinterpret_cast<const unsigned char*>(key.data()), nullptr);
  // With padding on, OpenSSL would hold back the last block until a final call and strip its
  // padding, the very bytes the caller wants to see.
  EVP_CIPHER_CTX_set_padding(context, 0);
  // The body must be a whole number of 16-byte blocks, since each step reads 16 bytes; the test
  // checks the size before calling this.
  for (std::size_t i = 0; i < body.size(); i += 16) {
    int n = 0;
    EVP_DecryptUpdate(context, reinterpret_cast<unsigned char*>(plain.data() + i), &n,
                      reinterpret_cast<const unsigned char*>(body.data() + i), 16);
    // CBC decryption by hand: each decrypted block is combined with the ciphertext block before
    // it, not with the plaintext.
    for (int j = 0; j < 16; ++j) plain[i + j] = static_cast<char>(plain[i + j] ^ previous[j]);
    previous = std::string(body.substr(i, 16));
  }
  EVP_CIPHER_CTX_free(context);
  return plain;
}

class PackageCipherTest : public wire_test::WireRootTest {};

TEST_F(PackageCipherTest, GzipOutputIsPaddedToWholeBlocksPkcs7Style) {
  const std::string key = SessionKey::Get().key;
  std::set<int> pads_seen;
  // Incompressible inputs of growing length move the gzip length through every remainder.
  for (std::size_t length = 0; length < 40; ++length) {
    const std::string input = RandomBytes(length, static_cast<unsigned>(length));
    std::string gzipped;
    ASSERT_EQ(GzipCompress(input, gzipped), 1);
    const auto body = RequestCodec::CompressEncrypt(input);
    ASSERT_TRUE(body);
    // The pad runs from 1 to 16 and is never 0: a gzip length of 32 gets 16 bytes, 33 gets 15 and
    // 47 gets 1.
    const std::size_t pad = 16 - gzipped.size() % 16;
    ASSERT_EQ(body->size(), gzipped.size() + pad);
    const std::string plain = RawDecrypt(*body, key);
    // This depends on compression giving the same bytes for the same input, as CompressEncrypt
    // compresses once more on its own.
    EXPECT_EQ(plain.substr(0, gzipped.size()), gzipped);
    EXPECT_EQ(plain.substr(gzipped.size()), std::string(pad, static_cast<char>(pad)));
    pads_seen.insert(static_cast<int>(pad));
  }
  // A 16-byte multiple gets a whole block of 0x10; one byte over gets 15 bytes of 0x0F.
  EXPECT_TRUE(pads_seen.count(16));
  EXPECT_TRUE(pads_seen.count(15));
}

TEST_F(PackageCipherTest, TheKeyIsAlsoTheInitialisationVector) {
  const std::string key = SessionKey::Get().key;
  const std::string input = "serialised request package";
  const auto body = RequestCodec::CompressEncrypt(input);
  ASSERT_TRUE(body);
  std::string gzipped;
  GzipCompress(input, gzipped);
  // A gzip stream has a 10-byte header and an 8-byte trailer, so there are always 16 bytes to
  // take.
  std::string first_block = gzipped.substr(0, 16);
  // CBC combines the first plaintext block with the initialisation vector before encrypting it.
  // Using the key there must reproduce the first block of the body.
  for (int i = 0; i < 16; ++i) first_block[i] = static_cast<char>(first_block[i] ^ key[i]);
  EXPECT_EQ(ToHex(body->substr(0, 16)), ToHex(AesBlock(first_block, key)));
}

TEST_F(PackageCipherTest, DecryptDecompressRestoresTheInputAndRefusesPartBlocks) {
  // The input joins 1000 bytes that hardly compress to 3000 that compress very well, so both kinds
  // pass through one stream.
  const std::string input = RandomBytes(1000, 7) + std::string(3000, 'a');
  const auto body = RequestCodec::CompressEncrypt(input);
  ASSERT_TRUE(body);
  const auto plain = RequestCodec::DecryptDecompress(*body);
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, input);
  // Twenty bytes are one block and a part, which is refused. An empty body is accepted and gives
  // an empty string, so callers must tell that from the missing value of a failure.
  EXPECT_FALSE(RequestCodec::DecryptDecompress(std::string(20, 'x')));
  const auto empty = RequestCodec::DecryptDecompress("");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // Blocks that decrypt to no gzip stream are an inflate failure.
  EXPECT_FALSE(RequestCodec::DecryptDecompress(std::string(32, 'x')));
}

TEST_F(PackageCipherTest, TheWrappedKeyUnwrapsWithTheCollectorsPrivateKey) {
  const SessionKey::Pair& pair = SessionKey::Get();
  // A 1024-bit RSA result is 128 bytes. Base64 turns each 3 bytes into 4 characters, so 42 full
  // groups and 2 bytes left over make 43 * 4 = 172 characters, ending in a single "=".
  ASSERT_EQ(pair.wrapped.size(), 172u);
  EXPECT_EQ(pair.wrapped.back(), '=');
  ASSERT_EQ(pair.key.size(), 16u);
  // The key is 16 characters of upper-case hex text, used directly as the 16 key bytes of AES-128.
  EXPECT_EQ(pair.key.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  const auto unwrapped = collector::package_crypto::UnwrapKey(pair.wrapped, collector::TestKeys().private_pem);
  ASSERT_TRUE(unwrapped);
  EXPECT_EQ(*unwrapped, pair.key);
  // The pair is made once per process.
  EXPECT_EQ(&SessionKey::Get(), &pair);
}

TEST(SessionKeyTest, AnUnusablePublicKeyLeavesTheFallbackPair) {
  const SessionKey::Pair fallback{"W", "0123456789ABCDEF"};
  // One key is empty, the other has proper PEM markers around a body that does not decode. In both
  // cases the two halves of the fallback must come back together, because a wrapped text is of use
  // only with its own key.
  for (const char* key : {"", "-----BEGIN PUBLIC KEY-----\nnot a key\n-----END PUBLIC KEY-----"}) {
    const SessionKey::Pair pair = SessionKey::Generate(fallback, key);
    EXPECT_EQ(pair.wrapped, "W");
    EXPECT_EQ(pair.key, "0123456789ABCDEF");
  }
  EXPECT_TRUE(RsaEncryptWithPublicKey("x", "garbage").empty());
  const SessionKey::Pair fresh = SessionKey::Generate(fallback, collector::TestKeys().public_pem);
  EXPECT_EQ(fresh.wrapped.size(), 172u);
  EXPECT_NE(fresh.key, fallback.key);
}

TEST(SessionKeyTest, TheBuiltInFallbackPairBelongsToTheBuiltInPublicKey) {
  // The built-in defaults must fit together: the fallback wrapped text is 172 characters and a
  // fresh key under the built-in public key wraps to 172 characters as well.
  EXPECT_EQ(built_in_settings::Default(SessionKey::kFallbackWrappedSetting).size(), 172u);
  EXPECT_EQ(built_in_settings::Default(SessionKey::kFallbackKeySetting).size(), 16u);
  const std::string public_key = built_in_settings::Default(SessionKey::kPublicKeySetting);
  EXPECT_EQ(public_key.size(), 268u);
  EXPECT_EQ(RsaEncryptWithPublicKey("0123456789ABCDEF", public_key).size(), 172u);
}

TEST(SessionKeyTest, KeyBytesAreTheFirstSixteenBytesZeroFilled) {
  // "ABC" fills the first three bytes and the rest are zero. From the 19-character text only the
  // first 16 are used, so byte 15 is "F" and "XYZ" is dropped.
  const auto bytes = SessionKey::KeyBytes("ABC");
  EXPECT_EQ(bytes[0], 'A');
  EXPECT_EQ(bytes[2], 'C');
  EXPECT_EQ(bytes[3], 0);
  EXPECT_EQ(SessionKey::KeyBytes("0123456789ABCDEFXYZ")[15], 'F');
}

TEST(Base64Test, EncodesWithPaddingAndWithoutLineBreaks) {
  EXPECT_EQ(Base64Encode("", 0), "");
  EXPECT_EQ(Base64Encode("f", 1), "Zg==");
  EXPECT_EQ(Base64Encode("fo", 2), "Zm8=");
  EXPECT_EQ(Base64Encode("foo", 3), "Zm9v");
  // These two bytes split into the values 62, 63 and 60, which covers both special characters of
  // the standard alphabet, "+" and "/".
  EXPECT_EQ(Base64Encode("\xfb\xff", 2), "+/8=");
  const std::string block(128, '\x5A');
  // The output is longer than the 76 columns at which MIME encoders break lines, so a line break
  // would show as extra length.
  EXPECT_EQ(Base64Encode(block.data(), block.size()).size(), 172u);
}

TEST(GzipTest, TrailingBytesAfterTheStreamAreIgnoredAndDamageFails) {
  std::string gzipped;
  ASSERT_EQ(GzipCompress("hello hello hello", gzipped), 1);
  // The first two bytes mark a gzip stream and 08 names deflate as its method.
  EXPECT_EQ(ToHex(gzipped.substr(0, 3)), "1F 8B 08");
  std::string out;
  // Success is 0 here but 1 for GzipCompress. The sixteen 0x10 bytes are a full block of padding,
  // as the cipher adds it, and must not disturb the result.
  EXPECT_EQ(GzipDecompress(gzipped + std::string(16, '\x10'), out), 0);
  EXPECT_EQ(out, "hello hello hello");
  std::string damaged = gzipped;
  damaged[0] = 'x';
  std::string nothing;
  EXPECT_EQ(GzipDecompress(damaged, nothing), -1);
  // A stream cut short yields what was inflated.
  std::string partial;
  // The eight bytes cut off are the gzip trailer with checksum and length, so the compressed data
  // itself is still whole.
  EXPECT_EQ(GzipDecompress(gzipped.substr(0, gzipped.size() - 8), partial), 0);
}

}  // namespace
