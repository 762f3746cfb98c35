#pragma once

#include <string>

namespace devlift {

// What a job is given that may be shown, logged or stored: everything but the password.
struct JobSettings {
  std::string DeviceAddress;  // "host", "host:port", "[v6]" or "[v6]:port"
  std::string UserName;
  bool PassiveMode = false;
  bool ForceUpdate = false;
  std::string SourceLocation;    // empty: the update server
  std::string UpdateServerBase;  // ends with a slash; empty: the build's update server
  std::string ProxyServer;
  std::string ProxyPort;
  std::string TrustedKeyFile;  // public key the source must be signed with; empty: taken unsigned
  // With a trusted key: where the newest signature time per descriptor is
  // kept (empty: not checked), and whether an older one is taken on purpose.
  std::string SignatureTimesFile;
  bool AllowOlderSignature = false;
  bool operator==(const JobSettings&) const = default;
};

// Everything one device job is given: the main window's values at the click,
// the command line's options, or one line of a fleet file.
struct JobInputs : JobSettings {
  std::string Password;
  bool operator==(const JobInputs&) const = default;
};

// The FTP password when none was given: $DEVLIFT_PASSWORD, else empty.
std::string PasswordFromEnvironment();

}  // namespace devlift
