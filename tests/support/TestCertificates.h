#pragma once

#include <string>

#include "support/TestSupport.h"

namespace devlift::test {

// A server certificate made for one test by the openssl program.
struct TestCertificate {
  std::string Pem;       // the certificate, then its key: what the simulated device and vsftpd read
  std::string CertPath;  // the certificate alone
  std::string KeyPath;   // the key alone
  std::string CaPath;    // the authority that signed it; empty when self-signed
  std::string Sha256;    // "AB:CD:..." as the client shows it
};

// A self-signed certificate for 127.0.0.1, written under dir as name.*.
TestCertificate MakeSelfSignedCertificate(const TempDir& dir, const std::string& name);
// A certificate for 127.0.0.1 signed by an authority of its own (CaPath), to
// stand in for the system's trust store (SSL_CERT_FILE).
TestCertificate MakeCaSignedCertificate(const TempDir& dir, const std::string& name);

}  // namespace devlift::test
