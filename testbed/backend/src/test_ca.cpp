/*
 * Creates a short-lived CA and a server certificate signed by it, and adds the CA to a bundle so
 * that clients using that bundle accept the server.
 */
#include "backend/test_ca.h"

#include "backend/test_certificates.h"
#include "win32/system_root.h"

namespace backend {

TestCa::TestCa() {
  ca_key_.reset(certificates::NewKey());
  ca_cert_.reset(certificates::NewCaCertificate(ca_key_.get(), "Corvane Test CA", 7));
  server_key_.reset(certificates::NewKey());
  // Clients connect by address, and their check needs a matching IP entry; the common name does
  // not serve for that.
  const certificates::LeafUsage server{"critical,digitalSignature,keyEncipherment", "serverAuth",
                                       "IP:127.0.0.1,DNS:localhost"};
  server_cert_.reset(
      certificates::NewLeafCertificate(server_key_.get(), "127.0.0.1", ca_cert_.get(), ca_key_.get(), server, 7));
}

std::string TestCa::CaCertificatePem() const { return certificates::CertificatePem(ca_cert_.get()); }

void TestCa::TrustIn(const std::filesystem::path& bundle) const { certificates::AddToBundle(bundle, CaCertificatePem()); }

void TestCa::TrustInSystemRoot() const { TrustIn(platform::SystemRoot::Get().CaBundle()); }

}  // namespace backend
