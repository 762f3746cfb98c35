#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace devlift {

// One device of a fleet file.
struct FleetDevice {
  int Line = 0;  // line number in the file, from 1
  std::string Address;
  std::string User;
  std::optional<std::string> Password;  // absent: the caller's default
  std::string Name;                     // the optional name column: what people call the device
  std::string TlsFingerprint;           // the certificate required ("AB:CD:..."); empty: the pin decides
  std::optional<bool> CdDrive;          // this device's CD drive answer; absent: the run's
};

// "rec-berlin-1 10.0.0.20" for a named device, else its address.
std::string DeviceLabel(const FleetDevice& device);

// Every problem of a fleet file, each with its line number; nothing runs
// until the file is right.
class FleetFileError : public std::runtime_error {
 public:
  explicit FleetFileError(std::vector<std::string> problems);
  const std::vector<std::string>& Problems() const { return problems_; }

 private:
  std::vector<std::string> problems_;
};

// CSV with a header naming the columns "address" and "user" and optionally
// "password", in any order. Fields may be quoted ("a,b", "say ""hi"""); blank
// lines are skipped. A device listed twice is an error, since its jobs would
// share a working folder and a log. Raises FleetFileError.
std::vector<FleetDevice> ParseFleetFile(const std::string& text);

// The same device listed twice, or two addresses that would share a working
// folder and a job log: one problem each, naming both lines. Addresses are
// compared as text, without DNS: host names without case, port 21 written or
// not, IPv6 literals in any spelling ("[::1]" is "[0:0::1]:21").
std::vector<std::string> FindDuplicateDevices(const std::vector<FleetDevice>& devices);

}  // namespace devlift
