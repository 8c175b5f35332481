// Certificates made in memory for tests: P-256 keys, a self-signed CA, leaf certificates it
// issues, their PEM forms, and a CA bundle extended to trust a CA. The back end's TLS identity
// and the fixtures' code-signing identities are both made here. Stateless; any thread. Failures
// throw std::runtime_error.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <filesystem>
#include <string>

namespace backend::certificates {

// What a leaf certificate may be used for.
struct LeafUsage {
  const char* key_usage;         // e.g. "critical,digitalSignature"
  const char* extended_usage;    // e.g. "serverAuth", "codeSigning"
  const char* subject_alt_name;  // e.g. "IP:127.0.0.1"; null: none
};

// A new P-256 key; the caller frees it.
EVP_PKEY* NewKey();
// Certificates named "O=Corvane Test, CN=`name`", valid from an hour ago for `days` days; the
// caller frees them. A CA signed by its own `key`:
X509* NewCaCertificate(EVP_PKEY* key, const std::string& name, long days);
// A leaf for `key` with `usage`, issued by `issuer` and signed with `issuer_key`:
X509* NewLeafCertificate(EVP_PKEY* key, const std::string& name, X509* issuer, EVP_PKEY* issuer_key,
                         const LeafUsage& usage, long days);

std::string CertificatePem(X509* cert);
std::string PrivateKeyPem(EVP_PKEY* key);

// Writes `text` to `file` through a temporary name and a rename, so readers see all or nothing.
void WriteReplacing(const std::filesystem::path& file, const std::string& text);
// Appends `ca_pem` to the CA bundle `bundle` (created with its folder when missing).
void AddToBundle(const std::filesystem::path& bundle, const std::string& ca_pem);

}  // namespace backend::certificates
