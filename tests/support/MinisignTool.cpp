/*
 * Makes keys, signatures and hashes for tests by running the minisign and sha256sum programs.
 * SignUpdates goes through each descriptor of a source, WriteSha256 adds the archive's hash to it,
 * and MinisignSign then signs the result. Passwords go to the tool on standard input, and a
 * failing tool is reported as a test failure, not as an exception.
 */
#include "support/MinisignTool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "support/TestSupport.h"

namespace devlift::test {

namespace {

// The archive's SHA-256 as sha256sum prints it: another implementation than ours.
std::string Sha256Sum(const std::string& path) {
  const RunResult result = RunProgram({"sha256sum", path});
  EXPECT_EQ(result.ExitCode, 0) << result.Err;
  // A SHA-256 is 32 bytes, so 64 hex digits; the file name that follows is cut off.
  return result.Out.substr(0, 64);
}

}  // namespace

MinisignKeys MakeMinisignKeys(const std::string& folder, const std::string& name, const std::string& password) {
  MinisignKeys keys{folder + "/" + name + ".pub", folder + "/" + name + ".key", password};
  std::vector<std::string> argv = {"minisign", "-G", "-f", "-p", keys.PublicKey, "-s", keys.SecretKey};
  if (password.empty()) argv.push_back("-W");
  // A new password is asked for twice, hence two lines of input; -W makes a key without one and
  // needs no input.
  const RunResult result = RunProgram(argv, {}, password.empty() ? "" : password + "\n" + password + "\n");
  EXPECT_EQ(result.ExitCode, 0) << result.Out << result.Err;
  return keys;
}

void MinisignSign(const MinisignKeys& keys, const std::string& file, bool legacy, const std::string& trustedComment) {
  std::vector<std::string> argv = {"minisign", "-S", "-s", keys.SecretKey, "-m", file};
  if (legacy) argv.push_back("-l");
  if (!trustedComment.empty()) argv.insert(argv.end(), {"-t", trustedComment});
  const RunResult result = RunProgram(argv, {}, keys.Password.empty() ? "" : keys.Password + "\n");
  // ASSERT_EQ returns from this function only: the test is marked failed, but the caller carries
  // on.
  ASSERT_EQ(result.ExitCode, 0) << result.Out << result.Err;
}

bool MinisignVerifies(const MinisignKeys& keys, const std::string& file, std::string* output) {
  const RunResult result = RunProgram({"minisign", "-V", "-p", keys.PublicKey, "-m", file});
  if (output) *output = result.Out + result.Err;
  return result.ExitCode == 0;
}

std::string Sha256Hex(const std::string& content) {
  // With no file argument sha256sum reads standard input, so content needs no file of its own.
  const RunResult result = RunProgram({"sha256sum"}, {}, content);
  EXPECT_EQ(result.ExitCode, 0) << result.Err;
  return result.Out.substr(0, 64);
}

void WriteSha256(const std::string& descriptor, const std::string& archive) {
  const std::string target = "Target=%MAIN_DIR%\\" + std::filesystem::path(archive).filename().string();
  const std::string hash = "Sha256=" + Sha256Sum(archive);
  std::istringstream in(ReadFile(descriptor));
  std::string out;
  for (std::string line; std::getline(in, line);) {
    out += line + "\n";
    // getline removes "\n" but keeps "\r", so a CRLF descriptor needs the second comparison. The
    // hash goes in right after the Target line and so lands in the same section.
    if (line == target || line == target + "\r") out += hash + "\n";
  }
  WriteFile(descriptor, out);
}

void SignWithSha256(const MinisignKeys& keys, const std::string& descriptor, const std::string& archive) {
  // The hash must be in place before signing: the signature covers the descriptor's bytes, and a
  // later edit would break it.
  WriteSha256(descriptor, archive);
  MinisignSign(keys, descriptor);
}

void SignUpdates(const MinisignKeys& keys, const LocalUpdateSource& source,
                 const std::vector<const OfferedUpdate*>& updates) {
  for (const auto* update : updates)
    for (const auto& folder : {source.Local(), source.Root() + "/softwupd"})
      SignWithSha256(keys, folder + "/" + update->Descriptor, source.ArchivePath(*update));
}

}  // namespace devlift::test
