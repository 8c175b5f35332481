// A throw-away certificate authority for the test back end: a CA key and certificate and a
// server certificate for 127.0.0.1 and localhost signed by it, all made in memory at start.
// `TrustInSystemRoot` adds the CA certificate to the system root's CA bundle, so clients keep
// verification on. Owns its OpenSSL objects; not thread-safe, built once by the server's owner.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <filesystem>
#include <memory>
#include <string>

namespace backend {

class TestCa final {
 public:
  TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  X509* ServerCertificate() const { return server_cert_.get(); }
  EVP_PKEY* ServerKey() const { return server_key_.get(); }
  std::string CaCertificatePem() const;

  // Appends the CA certificate to `bundle` (written to a temp name and renamed).
  void TrustIn(const std::filesystem::path& bundle) const;
  // The same for the current system root's bundle.
  void TrustInSystemRoot() const;

 private:
  struct KeyFree { void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); } };
  struct CertFree { void operator()(X509* cert) const { X509_free(cert); } };

  std::unique_ptr<EVP_PKEY, KeyFree> ca_key_;
  std::unique_ptr<X509, CertFree> ca_cert_;
  std::unique_ptr<EVP_PKEY, KeyFree> server_key_;
  std::unique_ptr<X509, CertFree> server_cert_;
};

}  // namespace backend
