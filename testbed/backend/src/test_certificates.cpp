/*
 * Builds test keys and X.509 certificates with OpenSSL, turns them into PEM text and adds a CA to
 * a bundle file. The CA and leaf functions share NewCertificate, where a null issuer selects a
 * self-signed CA. Keys and certificates are returned as raw pointers that the caller must free.
 * Errors that are checked for end in a std::runtime_error.
 */
#include "backend/test_certificates.h"

#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

namespace backend::certificates {
namespace {

namespace fs = std::filesystem;

constexpr long kDay = 24 * 3600;

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error("test certificate: " + what); }

void Check(bool ok, const std::string& what) {
  if (!ok) Fail(what);
}

void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  Check(extension != nullptr, "bad extension");
  // X509_add_ext stores a copy, so the extension is still ours to free.
  X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
}

// A CA certificate when `issuer` is null (`usage` unused), else a leaf issued by it.
X509* NewCertificate(EVP_PKEY* key, const std::string& name, X509* issuer, EVP_PKEY* issuer_key,
                     const LeafUsage* usage, long days) {
  X509* cert = X509_new();
  // Versions count from zero: 2 stands for X.509 v3, which extensions require.
  X509_set_version(cert, 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // With the top bit clear, the DER integer is positive without an extra leading zero byte and
  // stays within 16 bytes.
  serial[0] &= 0x7F;
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert));
  BN_free(number);
  // Valid from an hour ago, so a clock that is slightly behind does not reject a new certificate.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), days * kDay);
  X509_set_pubkey(cert, key);
  X509_NAME* subject = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Corvane Test"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
  // A CA signs itself, so its own subject, set just above, becomes the issuer name.
  X509* signer = issuer ? issuer : cert;
  X509_set_issuer_name(cert, X509_get_subject_name(signer));
  if (!issuer) {
    AddExtension(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    // The hash is taken from the public key, which must be set by now. Leaves copy this identifier
    // from their issuer through "keyid:always" below.
    AddExtension(cert, signer, NID_subject_key_identifier, "hash");
  } else {
    AddExtension(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert, signer, NID_key_usage, usage->key_usage);
    AddExtension(cert, signer, NID_ext_key_usage, usage->extended_usage);
    if (usage->subject_alt_name) AddExtension(cert, signer, NID_subject_alt_name, usage->subject_alt_name);
    AddExtension(cert, signer, NID_authority_key_identifier, "keyid:always");
  }
  // Signing comes last because the signature covers all fields and extensions set before.
  if (X509_sign(cert, issuer_key ? issuer_key : key, EVP_sha256()) == 0) {
    X509_free(cert);
    Fail("signing failed");
  }
  return cert;
}

std::string Pem(const std::function<int(BIO*)>& write) {
  BIO* bio = BIO_new(BIO_s_mem());
  write(bio);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  // `data` points into the BIO's own memory, so the text is copied before the BIO is freed.
  std::string pem(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return pem;
}

}  // namespace

EVP_PKEY* NewKey() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  Check(key != nullptr, "key generation failed");
  return key;
}

X509* NewCaCertificate(EVP_PKEY* key, const std::string& name, long days) {
  return NewCertificate(key, name, nullptr, nullptr, nullptr, days);
}

X509* NewLeafCertificate(EVP_PKEY* key, const std::string& name, X509* issuer, EVP_PKEY* issuer_key,
                         const LeafUsage& usage, long days) {
  return NewCertificate(key, name, issuer, issuer_key, &usage, days);
}

std::string CertificatePem(X509* cert) {
  return Pem([cert](BIO* bio) { return PEM_write_bio_X509(bio, cert); });
}

std::string PrivateKeyPem(EVP_PKEY* key) {
  return Pem([key](BIO* bio) { return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr); });
}

// The temporary file lies in the same directory, so the rename replaces the target in one step and
// readers see the old or the new text. The process id keeps parallel processes apart.
void WriteReplacing(const fs::path& file, const std::string& text) {
  const fs::path temp = file.string() + ".tmp" + std::to_string(getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    // Checked before the rename, so a failed write leaves the old file in place.
    Check(static_cast<bool>(out.flush()), "cannot write " + temp.string());
  }
  fs::rename(temp, file);
}

// Keeps the certificates already in the bundle; a missing file counts as empty.
void AddToBundle(const fs::path& bundle, const std::string& ca_pem) {
  std::string content;
  if (std::ifstream in(bundle, std::ios::binary); in) {
    std::stringstream text;
    text << in.rdbuf();
    content = text.str();
  }
  // A PEM header must begin on a line of its own.
  if (!content.empty() && content.back() != '\n') content += '\n';
  fs::create_directories(bundle.parent_path());
  WriteReplacing(bundle, content + ca_pem);
}

}  // namespace backend::certificates
