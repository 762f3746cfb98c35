#pragma once

#include <string>
#include <vector>

#include "support/LocalUpdateSource.h"

namespace devlift::test {

// A key pair made by the minisign tool itself, so that tests check the real format.
struct MinisignKeys {
  std::string PublicKey;  // path of the public-key file
  std::string SecretKey;  // path of the secret-key file
  std::string Password;   // empty: stored without one
};

// Makes name.pub and name.key in folder. Fails the test when the tool fails.
MinisignKeys MakeMinisignKeys(const std::string& folder, const std::string& name, const std::string& password = "");

// Signs file into file + ".minisig" with the tool's defaults (its trusted
// comment names the file); legacy: in the tool's legacy form, over the file
// itself; trustedComment: that comment instead of the tool's.
void MinisignSign(const MinisignKeys& keys, const std::string& file, bool legacy = false,
                  const std::string& trustedComment = "");

// Whether the tool verifies file + ".minisig" with the public key; its output goes to output.
bool MinisignVerifies(const MinisignKeys& keys, const std::string& file, std::string* output = nullptr);

// The SHA-256 of content as sha256sum prints it (lower-case hex).
std::string Sha256Hex(const std::string& content);

// Writes Sha256=<hex of the archive> into every file section of descriptor
// whose Target is "%MAIN_DIR%\" + archive's file name.
void WriteSha256(const std::string& descriptor, const std::string& archive);

// WriteSha256, then MinisignSign: a descriptor as a signed source serves it.
void SignWithSha256(const MinisignKeys& keys, const std::string& descriptor, const std::string& archive);

// SignWithSha256 for each update's descriptor in both layouts of source: beside
// its archive, and as the update server serves it.
void SignUpdates(const MinisignKeys& keys, const LocalUpdateSource& source,
                 const std::vector<const OfferedUpdate*>& updates);

}  // namespace devlift::test
