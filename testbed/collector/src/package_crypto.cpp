/*
 * Wraps OpenSSL and zlib in string-to-string functions for the key, the cipher and the
 * compression. UnwrapKey and WrapKey join base64 with the shared Rsa helper, DecryptBody and
 * EncryptBody add the padding rules around Aes, and Gunzip and Gzip drive zlib through Pump. Each
 * call creates and releases its own contexts, so nothing is carried from one to the next. Bad
 * input to the unwrapping, decrypting and inflating side gives an empty optional, while
 * EncryptBody and Gzip throw when the library cannot do its work.
 */
#include "collector/package_crypto.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <zlib.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace collector::package_crypto {
namespace {

using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;
using Pkey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

std::optional<std::string> Base64Decode(std::string_view text) {
  // Base64 comes in groups of four characters, each giving three bytes, which also fixes the size
  // of the buffer below.
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding as zero bytes. "QQ==" returns 3, and taking off its two "="
  // signs leaves the one real byte.
  std::size_t pad = 0;
  while (pad < 2 && text[text.size() - 1 - pad] == '=') ++pad;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

std::string Base64Encode(const std::string& bytes) {
  // Each started group of three bytes takes four characters: 128 bytes make 43 groups and 172
  // characters. The zero that EVP_EncodeBlock writes after them falls on the string's own
  // terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(bytes.data()),
                  static_cast<int>(bytes.size()));
  return out;
}

std::optional<std::string> Aes(bool encrypt, std::string_view input, std::string_view key) {
  // With OpenSSL's padding turned off below, only whole blocks can be processed.
  if (key.size() != 16 || input.size() % 16 != 0) return std::nullopt;
  const auto* key_bytes = reinterpret_cast<const unsigned char*>(key.data());
  CipherCtx context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!context || EVP_CipherInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, key_bytes, key_bytes, encrypt) != 1) {
    return std::nullopt;
  }
  // Callers pad and check for themselves. Left on, OpenSSL would strip the padding during
  // decryption, and DecryptBody could not say which rule was broken. It also keeps the output as
  // long as the input, so the buffer is large enough.
  EVP_CIPHER_CTX_set_padding(context.get(), 0);
  std::string out(input.size(), '\0');
  int n = 0;
  int tail = 0;
  if (EVP_CipherUpdate(context.get(), reinterpret_cast<unsigned char*>(out.data()), &n,
                       reinterpret_cast<const unsigned char*>(input.data()), static_cast<int>(input.size())) != 1 ||
      EVP_CipherFinal_ex(context.get(), reinterpret_cast<unsigned char*>(out.data()) + n, &tail) != 1) {
    return std::nullopt;
  }
  out.resize(static_cast<std::size_t>(n + tail));
  return out;
}

// RSA with PKCS #1 v1.5 padding: `init` and `apply` are EVP_PKEY_encrypt_init and
// EVP_PKEY_encrypt, or the pair that decrypts.
std::optional<std::string> Rsa(EVP_PKEY* key, int (*init)(EVP_PKEY_CTX*),
                               int (*apply)(EVP_PKEY_CTX*, unsigned char*, std::size_t*, const unsigned char*, std::size_t),
                               std::string_view input) {
  PkeyCtx context(EVP_PKEY_CTX_new(key, nullptr), EVP_PKEY_CTX_free);
  if (!context || init(context.get()) <= 0 || EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) <= 0) {
    return std::nullopt;
  }
  std::size_t size = 0;
  const auto* in = reinterpret_cast<const unsigned char*>(input.data());
  // The call without an output buffer only asks for the largest possible size.
  if (apply(context.get(), nullptr, &size, in, input.size()) <= 0) return std::nullopt;
  std::string out(size, '\0');
  if (apply(context.get(), reinterpret_cast<unsigned char*>(out.data()), &size, in, input.size()) <= 0) {
    return std::nullopt;
  }
  // The second call sets the real length. Decryption with a 1024-bit key reserves up to 128 bytes,
  // yet a wrapped session key leaves 16.
  out.resize(size);
  return out;
}

}  // namespace

std::optional<std::string> UnwrapKey(std::string_view wrapped, std::string_view private_key_pem) {
  const auto encrypted = Base64Decode(wrapped);
  if (!encrypted) return std::nullopt;
  Bio bio(BIO_new_mem_buf(private_key_pem.data(), static_cast<int>(private_key_pem.size())), BIO_free);
  // A null bio or an unreadable PEM both end as a null key, so one check covers the two.
  Pkey key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr, EVP_PKEY_free);
  if (!key) return std::nullopt;
  return Rsa(key.get(), EVP_PKEY_decrypt_init, EVP_PKEY_decrypt, *encrypted);
}

std::optional<std::string> WrapKey(std::string_view text, std::string_view public_key_pem) {
  Bio bio(BIO_new_mem_buf(public_key_pem.data(), static_cast<int>(public_key_pem.size())), BIO_free);
  Pkey key(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr, EVP_PKEY_free);
  if (!key) return std::nullopt;
  const auto out = Rsa(key.get(), EVP_PKEY_encrypt_init, EVP_PKEY_encrypt, text);
  if (!out) return std::nullopt;
  return Base64Encode(*out);
}

std::optional<std::string> DecryptBody(std::string_view body, std::string_view key, std::string& error) {
  // An empty body is refused here because even an empty text encrypts to one whole block, and the
  // code below reads the last byte.
  if (body.empty() || body.size() % 16 != 0) {
    error = "body length " + std::to_string(body.size()) + " is not a positive multiple of 16";
    return std::nullopt;
  }
  auto plain = Aes(false, body, key);
  if (!plain) {
    error = "AES decryption failed";
    return std::nullopt;
  }
  const auto pad = static_cast<unsigned char>(plain->back());
  if (pad < 1 || pad > 16) {
    error = "bad padding length " + std::to_string(pad);
    return std::nullopt;
  }
  // The body has at least 16 bytes and `pad` is at most 16, so the start index cannot fall below
  // zero. A last byte of 3 requires the last three bytes to be 3.
  for (std::size_t i = plain->size() - pad; i < plain->size(); ++i) {
    if (static_cast<unsigned char>((*plain)[i]) != pad) {
      error = "bad padding byte";
      return std::nullopt;
    }
  }
  plain->resize(plain->size() - pad);
  return plain;
}

std::string EncryptBody(std::string_view plain, std::string_view key) {
  std::string padded(plain);
  // The result is 1 to 16, never 0: 20 bytes get 12 more, and 32 bytes get a full block of 16, so
  // there is always a padding byte to read back.
  const std::size_t pad = 16 - padded.size() % 16;
  padded.append(pad, static_cast<char>(pad));
  auto encrypted = Aes(true, padded, key);
  // Reached, for example, when the key is not 16 bytes long.
  if (!encrypted) throw std::runtime_error("AES encryption failed");
  return *encrypted;
}

// Calls `step` (deflate or inflate) over 4 KiB output chunks while it returns Z_OK.
template <typename Step>
int Pump(z_stream& stream, std::string_view input, std::string& out, Step step) {
  // The cast is there because zlib's input pointer is not const by default; zlib only reads
  // through it.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  stream.avail_in = static_cast<uInt>(input.size());
  int result = Z_OK;
  // Any code other than Z_OK ends the loop. Input that is cut short ends it too, since zlib
  // returns Z_BUF_ERROR once it can make no progress.
  while (result == Z_OK) {
    char chunk[4096];
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof(chunk);
    result = step();
    // `avail_out` is the room left unused, so only the bytes written in this step are added, also
    // on the last, partly filled chunk.
    out.append(chunk, sizeof(chunk) - stream.avail_out);
  }
  return result;
}

std::optional<std::string> Gunzip(std::string_view input) {
  z_stream stream{};
  // 31 is the largest window, 15, plus 16, which makes zlib accept the gzip format only.
  if (inflateInit2(&stream, 31) != Z_OK) return std::nullopt;
  std::string out;
  const int result = Pump(stream, input, out, [&] { return inflate(&stream, Z_NO_FLUSH); });
  // Z_STREAM_END means that the trailer was reached and its checksum matched. Bytes left over,
  // such as a second gzip stream, make the input fail.
  const bool whole = result == Z_STREAM_END && stream.avail_in == 0;
  inflateEnd(&stream);
  if (!whole) return std::nullopt;
  return out;
}

std::string Gzip(std::string_view input) {
  z_stream stream{};
  // The same 31 makes deflate write a gzip header and trailer instead of zlib's own.
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  std::string out;
  // All the input is there from the first step, so every step can ask to finish; deflate returns
  // Z_OK while it still needs more output room.
  Pump(stream, input, out, [&] { return deflate(&stream, Z_FINISH); });
  deflateEnd(&stream);
  return out;
}

}  // namespace collector::package_crypto
