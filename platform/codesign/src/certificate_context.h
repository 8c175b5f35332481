// CERT_CONTEXTs made from OpenSSL certificates: one block holding the context, its CERT_INFO
// and the bytes they point at, freed when its last holder lets go. Any thread.
#pragma once

#include <openssl/x509.h>

#include <wincrypt.h>

namespace platform::codesign {

// A new context with one holder; null when the certificate cannot be encoded.
PCCERT_CONTEXT NewCertificateContext(X509* certificate);

}  // namespace platform::codesign
