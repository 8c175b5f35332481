/*
 * Builds CryptoAPI certificate contexts out of OpenSSL certificates and manages their lifetime by
 * counting holders. NewCertificateContext copies the encoded certificate, serial number and names
 * into one heap block, then points the public structures at those copies, so the X509 is not
 * needed afterwards. Callers see only the address of the block's first member; duplicate and free
 * turn it back into the block to reach the counter.
 */
#include "certificate_context.h"

#include <openssl/asn1.h>
#include <openssl/bn.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

namespace platform::codesign {
namespace {

// The blobs in info and the pointers in context refer to the strings' own buffers, so a block must
// not be copied or moved, and its strings must not change once the blobs are set.
struct ContextBlock {
  CERT_CONTEXT context{};  // first: a PCCERT_CONTEXT is the block's address
  CERT_INFO info{};
  std::string encoded, serial, issuer, subject;
  std::atomic<int> holders{1};
};

std::string Der(X509_NAME* name) {
  unsigned char* bytes = nullptr;
  const int size = i2d_X509_NAME(name, &bytes);
  std::string der(size > 0 ? reinterpret_cast<char*>(bytes) : "", size > 0 ? static_cast<std::size_t>(size) : 0);
  OPENSSL_free(bytes);
  return der;
}

CRYPT_INTEGER_BLOB Blob(std::string& bytes) {
  return CRYPT_INTEGER_BLOB{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(bytes.data())};
}

FILETIME FileTime(const ASN1_TIME* time) {
  struct tm parts {};
  ASN1_TIME_to_tm(time, &parts);
  const auto seconds = static_cast<std::uint64_t>(timegm(&parts));
  // FILETIME counts 100-nanosecond ticks, ten million a second, and the constant is its count at
  // Unix time 0. A date before 1970 still works: the negative seconds wrap in unsigned arithmetic
  // and the addition wraps them back.
  const std::uint64_t ticks = 116444736000000000ull + seconds * 10000000ull;
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

}  // namespace

PCCERT_CONTEXT NewCertificateContext(X509* certificate) {
  auto* block = new ContextBlock;
  unsigned char* encoded = nullptr;
  const int size = i2d_X509(certificate, &encoded);
  if (size <= 0) {
    delete block;
    return nullptr;
  }
  block->encoded.assign(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(size));
  OPENSSL_free(encoded);
  // CryptoAPI keeps the serial number little-endian.
  BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(certificate), nullptr);
  block->serial.resize(static_cast<std::size_t>(BN_num_bytes(serial)));
  BN_bn2lebinpad(serial, reinterpret_cast<unsigned char*>(block->serial.data()), static_cast<int>(block->serial.size()));
  BN_free(serial);
  block->issuer = Der(X509_get_issuer_name(certificate));
  block->subject = Der(X509_get_subject_name(certificate));

  // Both sides count versions from zero, so an X.509 v3 certificate gives 2 without conversion.
  block->info.dwVersion = static_cast<DWORD>(X509_get_version(certificate));
  block->info.SerialNumber = Blob(block->serial);
  block->info.Issuer = Blob(block->issuer);
  block->info.Subject = Blob(block->subject);
  block->info.NotBefore = FileTime(X509_get0_notBefore(certificate));
  block->info.NotAfter = FileTime(X509_get0_notAfter(certificate));
  block->context.dwCertEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
  block->context.pbCertEncoded = reinterpret_cast<BYTE*>(block->encoded.data());
  block->context.cbCertEncoded = static_cast<DWORD>(block->encoded.size());
  block->context.pCertInfo = &block->info;
  return &block->context;
}

}  // namespace platform::codesign


namespace {

// Valid only for contexts from NewCertificateContext; the cast relies on the context being the
// block's first member.
platform::codesign::ContextBlock* BlockOf(PCCERT_CONTEXT context) {
  return reinterpret_cast<platform::codesign::ContextBlock*>(const_cast<CERT_CONTEXT*>(context));
}

bool SameBlob(const CRYPT_INTEGER_BLOB& a, const CRYPT_INTEGER_BLOB& b) {
  return a.cbData == b.cbData && (a.cbData == 0 || std::memcmp(a.pbData, b.pbData, a.cbData) == 0);
}

}  // namespace

BOOL CertCompareCertificate(DWORD cert_encoding_type, PCERT_INFO first, PCERT_INFO second) {
  if (!first || !second) return FALSE;
  // Issuer and serial number together identify a certificate, so the other fields and the encoding
  // type play no part.
  return SameBlob(first->Issuer, second->Issuer) && SameBlob(first->SerialNumber, second->SerialNumber);
}

PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT context) {
  if (context) ++BlockOf(context)->holders;
  return context;
}

BOOL CertFreeCertificateContext(PCCERT_CONTEXT context) {
  // The decrement and the test are one atomic step, so just one of several threads letting go sees
  // zero and deletes the block.
  if (context && --BlockOf(context)->holders == 0) delete BlockOf(context);
  return TRUE;
}
