// The body transformations of RequestCodec: gzip and AES-128-CBC under the session key.
#include <openssl/evp.h>

#include <memory>
#include <new>

#include "report/gzip.h"
#include "report/request_codec.h"
#include "report/session_key.h"

namespace RequestCodec {
namespace {

constexpr std::size_t kBlock = 16;

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// AES-128-CBC over whole blocks, key and IV both the session key's bytes; padding is the
// caller's, so the cipher's own is off.
std::optional<std::string> AesCbc(bool encrypt, std::string_view input) {
  // EVP_CipherUpdate takes its length as an int, hence the upper limit. Whole blocks are required
  // because the cipher's padding is switched off.
  if (input.size() % kBlock != 0 || input.size() > INT32_MAX) return std::nullopt;
  const auto key = SessionKey::KeyBytes(SessionKey::Get().key);
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> context(EVP_CIPHER_CTX_new());
  if (!context ||
      EVP_CipherInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, key.data(), key.data(), encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1) {
    return std::nullopt;
  }
  // Without padding CBC output is exactly as long as its input, so this buffer is large enough for
  // both directions.
  std::string output(input.size(), '\0');
  int written = 0;
  if (!input.empty() &&
      EVP_CipherUpdate(context.get(), reinterpret_cast<unsigned char*>(output.data()), &written,
                       reinterpret_cast<const unsigned char*>(input.data()), static_cast<int>(input.size())) != 1) {
    return std::nullopt;
  }
  // With padding off the final call adds no bytes; it would fail if a partial block were left
  // over.
  int final_written = 0;
  if (EVP_CipherFinal_ex(context.get(), reinterpret_cast<unsigned char*>(output.data()) + written, &final_written) != 1) {
    return std::nullopt;
  }
  output.resize(static_cast<std::size_t>(written + final_written));
  return output;
}

}  // namespace

std::optional<std::string> CompressEncrypt(std::string_view serialized) {
  try {
    std::string padded;
    if (GzipCompress(serialized, padded) != 1) return std::nullopt;
    // The pad length runs from 1 to 16 and is also the value of each pad byte: 30 compressed bytes
    // get two bytes of value 2, and 32 get sixteen of value 16.
    const std::size_t pad = kBlock - padded.size() % kBlock;
    padded.append(pad, static_cast<char>(pad));
    return AesCbc(true, padded);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

// The decrypted text goes to GzipDecompress with its pad bytes still behind the gzip data.
std::optional<std::string> DecryptDecompress(std::string_view body, bool* oversized) {
  try {
    if (body.size() % kBlock != 0) return std::nullopt;
    const std::optional<std::string> padded = AesCbc(false, body);
    if (!padded) return std::nullopt;
    std::string plain;
    const int inflated = GzipDecompress(*padded, plain, kMaxPlainAnswerBytes);
    // The flag is only ever set to true here, so the caller must start it at false to tell an
    // oversized body from other failures.
    if (inflated == -2 && oversized) *oversized = true;
    if (inflated != 0) return std::nullopt;
    return plain;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace RequestCodec
