// The test collector's RSA-1024 key pair, made with OpenSSL once per process. Test keys only:
// no production key is built into the testbed. Thread-safe.
#pragma once

#include <string>

namespace collector {

struct TestKeyPair {
  std::string private_pem;
  // SubjectPublicKeyInfo PEM with the base64 body on one line, as the installer's setting holds it.
  std::string public_pem;
};

const TestKeyPair& TestKeys();

}  // namespace collector
