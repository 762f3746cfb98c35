/*
 * Makes short-lived EC certificates by running the openssl program, with every file written under
 * the caller's folder. Both makers create name.key and name.crt first and then call Finish, which
 * reads them back for the joined PEM and the fingerprint. An openssl step that fails throws with
 * the program's error output.
 */
#include "support/TestCertificates.h"

#include <stdexcept>

namespace devlift::test {

namespace {

// The arguments start with the openssl subcommand, which names the failed step in the message, so
// the list must not be empty.
void Openssl(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {"openssl"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  auto run = RunProgram(argv);
  if (run.ExitCode != 0) throw std::runtime_error("openssl " + arguments.front() + " failed: " + run.Err);
}

std::string Fingerprint(const std::string& certPath) {
  auto run = RunProgram({"openssl", "x509", "-in", certPath, "-noout", "-fingerprint", "-sha256"});
  // The output has the form "sha256 Fingerprint=AB:CD:..."; what follows the equals sign is kept,
  // less its line end.
  auto equals = run.Out.find('=');
  if (run.ExitCode != 0 || equals == std::string::npos) throw std::runtime_error("openssl x509 failed: " + run.Err);
  std::string fingerprint = run.Out.substr(equals + 1);
  while (!fingerprint.empty() && (fingerprint.back() == '\n' || fingerprint.back() == '\r')) fingerprint.pop_back();
  return fingerprint;
}

// The certificate and key must already be there: ReadFile gives empty text for a missing file, so
// the PEM would be written without it.
TestCertificate Finish(const TempDir& dir, const std::string& name, std::string caPath) {
  TestCertificate made;
  made.CertPath = dir / (name + ".crt");
  made.KeyPath = dir / (name + ".key");
  made.Pem = dir / (name + ".pem");
  made.CaPath = std::move(caPath);
  WriteFile(made.Pem, ReadFile(made.CertPath) + ReadFile(made.KeyPath));
  made.Sha256 = Fingerprint(made.CertPath);
  return made;
}

}  // namespace

TestCertificate MakeSelfSignedCertificate(const TempDir& dir, const std::string& name) {
  Openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
           dir / (name + ".key"), "-out", dir / (name + ".crt"), "-days", "2", "-subj", "/CN=device " + name, "-addext",
           "subjectAltName=IP:127.0.0.1"});
  return Finish(dir, name, {});
}

TestCertificate MakeCaSignedCertificate(const TempDir& dir, const std::string& name) {
  const std::string ca = dir / (name + "-ca");
  // The authority needs CA:TRUE and keyCertSign, or a verifier would not accept it as an issuer.
  // -nodes leaves the key unencrypted, so no passphrase is asked for.
  Openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
           ca + ".key", "-out", ca + ".crt", "-days", "2", "-subj", "/CN=Test authority " + name, "-addext",
           "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"});
  Openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
           dir / (name + ".key"), "-out", dir / (name + ".csr"), "-subj", "/CN=127.0.0.1"});
  // The request carries no extensions, so the address a client compares with its host is added at
  // signing, from this file.
  WriteFile(dir / (name + ".ext"), "subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n");
  Openssl({"x509", "-req", "-in", dir / (name + ".csr"), "-CA", ca + ".crt", "-CAkey", ca + ".key", "-CAcreateserial",
           "-out", dir / (name + ".crt"), "-days", "2", "-extfile", dir / (name + ".ext")});
  return Finish(dir, name, ca + ".crt");
}

}  // namespace devlift::test
