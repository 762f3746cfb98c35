#pragma once

#include <memory>
#include <string>

#include "support/FreePort.h"
#include "support/TestSupport.h"

namespace devlift::test {

// True when something accepts TCP connections on 127.0.0.1:port.
bool AcceptsConnections(int port);

// tests/fakes/http_server.py serving root on a free loopback port.
class HttpTestServer {
 public:
  explicit HttpTestServer(const std::string& root);
  int Port() const { return port_; }
  // "http://127.0.0.1:<port>/"
  std::string BaseUrl() const;
  std::string Url(const std::string& path) const { return BaseUrl() + path; }

 private:
  std::unique_ptr<ChildProcess> process_;
  int port_ = 0;
};

// /usr/bin/tinyproxy in the foreground with a generated configuration,
// listening on a free loopback port.
class TinyProxy {
 public:
  TinyProxy();
  int Port() const { return port_; }
  // The proxy's log, to see which requests went through it.
  std::string LogText() const;

 private:
  TempDir dir_;
  std::unique_ptr<ChildProcess> process_;
  int port_ = 0;
};

}  // namespace devlift::test
