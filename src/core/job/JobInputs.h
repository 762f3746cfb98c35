#pragma once

#include <string>

#include "settings/TlsMode.h"
#include "updater/UpdateSource.h"

namespace devlift {

// What a job is given that may be shown, logged or stored: everything but the
// password. An empty UpdateServerBase stands for the build's update server.
struct JobSettings : UpdateSource {
  std::string DeviceAddress;  // "host", "host:port", "[v6]" or "[v6]:port"
  std::string UserName;
  bool PassiveMode = false;
  bool ForceUpdate = false;
  TlsMode Tls = TlsMode::Auto;
  std::string TlsFingerprint;  // the certificate required ("AB:CD:..."); empty: the pin decides
  bool operator==(const JobSettings&) const = default;
};

// Everything one device job is given: the main window's values at the click,
// the command line's options, or one line of a fleet file.
struct JobInputs : JobSettings {
  std::string Password;
  bool operator==(const JobInputs&) const = default;
};

// The FTP password when none was given: $DEVLIFT_PASSWORD, else empty. One
// there lies in the process's environment from its start, used or not, so
// reading it guards the process (GuardSecret).
std::string PasswordFromEnvironment();

}  // namespace devlift
