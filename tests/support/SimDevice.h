#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace devlift::test {

// One line of the simulated device's event log.
struct SimEvent {
  std::string Kind;                           // "login", "upload", "activation", "quit", "command", ...
  std::map<std::string, std::string> Fields;  // the other keys; numbers as decimal text
  std::string operator[](const std::string& key) const;
};

// The simulated device (tests/fakes/sim_device.py) running on 127.0.0.1 for
// the life of the object, with its own folder and event log. Options are the
// script's own, e.g. {"--refuse-login"} or {"--report-line", "CD-RW"}.
class SimDevice {
 public:
  static constexpr const char* kUser = "tech";
  static constexpr const char* kPassword = "Pw-7f3q-secret";

  explicit SimDevice(const std::vector<std::string>& options = {});
  ~SimDevice();
  SimDevice(const SimDevice&) = delete;
  SimDevice& operator=(const SimDevice&) = delete;

  int Port() const { return port_; }
  // "127.0.0.1:<port>", or "[::1]:<port>" with the option "--ipv6".
  std::string Address() const { return host_ + ":" + std::to_string(port_); }
  // The device's folder: files it serves, uploads it received.
  const std::string& Root() const { return root_.Path(); }
  std::string PathOf(const std::string& name) const { return root_ / name; }

  std::vector<SimEvent> Events() const;
  std::vector<SimEvent> Events(const std::string& kind) const;

  // Points an FTP client (anything with the contract's fields) at the device.
  template <class Client>
  void Configure(Client& client) const {
    client.HostName = Address();
    client.UserName = kUser;
    client.PassWord = kPassword;
  }

 private:
  TempDir root_;
  TempDir work_;
  std::unique_ptr<ChildProcess> process_;
  int port_ = 0;
  std::string host_ = "127.0.0.1";
};

}  // namespace devlift::test
