/*
 * Makes one RSA key pair per process, on the first call, and returns the same pair by reference
 * from then on. Both keys are written as PEM into memory BIOs and copied out as strings. The
 * private key keeps its PEM line breaks, while the public key's body is joined into a single line.
 */
#include "collector/test_keys.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <stdexcept>

namespace collector {
namespace {

std::string BioText(BIO* bio) {
  // The BIO owns the memory behind this pointer, so the text is copied before the caller's BIO is
  // freed.
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// "-----BEGIN...-----\n<body on one line>\n-----END...-----", no trailing line break.
std::string OneLineBody(const std::string& pem) {
  const std::size_t first = pem.find('\n');
  const std::size_t last = pem.rfind("-----END");
  // The slice still ends with the break before the END line; erasing removes it too, so one is put
  // back below: "H\nab\ncd\nE\n" becomes "H\nabcd\nE".
  std::string body = pem.substr(first + 1, last - first - 1);
  std::erase(body, '\n');
  std::string end = pem.substr(last);
  while (!end.empty() && end.back() == '\n') end.pop_back();
  return pem.substr(0, first + 1) + body + "\n" + end;
}

TestKeyPair Generate() {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{1024}),
                                                            EVP_PKEY_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> private_bio(BIO_new(BIO_s_mem()), BIO_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> public_bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!key || !private_bio || !public_bio ||
      PEM_write_bio_PrivateKey(private_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
      PEM_write_bio_PUBKEY(public_bio.get(), key.get()) != 1) {
    throw std::runtime_error("cannot make the test RSA key pair");
  }
  return TestKeyPair{BioText(private_bio.get()), OneLineBody(BioText(public_bio.get()))};
}

}  // namespace

const TestKeyPair& TestKeys() {
  // Initialization of a local static is thread-safe, and if Generate throws, the next call tries
  // again.
  static const TestKeyPair keys = Generate();
  return keys;
}

}  // namespace collector
