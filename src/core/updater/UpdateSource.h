#pragma once

#include <string>

namespace devlift {

// Where updates are fetched from and how what is fetched is trusted: what a
// device job, the program's update of itself and a mirror have in common.
struct UpdateSource {
  std::string SourceLocation;    // a local update folder; empty: the update server
  std::string UpdateServerBase;  // ends with a slash; descriptors lie below "softwupd/"
  std::string ProxyServer;       // empty: none
  std::string ProxyPort;
  std::string TrustedKeyFile;  // public key the source must be signed with; empty: taken unsigned
  // With a trusted key: where the newest signature time per descriptor is
  // kept (empty: not checked), and whether an older one is taken on purpose.
  std::string SignatureTimesFile;
  bool AllowOlderSignature = false;
  bool operator==(const UpdateSource&) const = default;
};

}  // namespace devlift
