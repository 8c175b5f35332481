/*
 * Encrypts a short text under a PEM public key and returns it as base64. Each OpenSSL object is
 * held by a unique_ptr with its own deleter, so the early returns release whatever was created
 * before them. Failures all come back as an empty string.
 */
#include "report/rsa_encrypt.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>
#include <vector>

#include "report/base64.h"

namespace {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};

}  // namespace

std::string RsaEncryptWithPublicKey(std::string_view text, std::string_view public_key_pem) {
  if (public_key_pem.size() > INT32_MAX) return {};
  // The BIO reads the caller's memory in place, and its length parameter is an int, which is why
  // the size is checked first.
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(public_key_pem.data(), static_cast<int>(public_key_pem.size())));
  if (!bio) return {};
  std::unique_ptr<EVP_PKEY, PkeyFree> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) return {};
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> context(EVP_PKEY_CTX_new(key.get(), nullptr));
  if (!context || EVP_PKEY_encrypt_init(context.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) <= 0) {
    return {};
  }
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t size = 0;
  // A null output buffer only asks for the largest possible size; the second call encrypts and
  // sets size to the length actually written.
  if (EVP_PKEY_encrypt(context.get(), nullptr, &size, in, text.size()) <= 0) return {};
  std::vector<unsigned char> encrypted(size);
  if (EVP_PKEY_encrypt(context.get(), encrypted.data(), &size, in, text.size()) <= 0) return {};
  return Base64Encode(encrypted.data(), size);
}
