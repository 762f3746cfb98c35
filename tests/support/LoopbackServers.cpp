/*
 * Runs an HTTP server and a proxy as child processes for tests, both on loopback ports. The two
 * learn their port differently: the Python server chooses one and prints it, while tinyproxy must
 * be given one in its configuration, so its port is probed first and the start is retried. Both
 * constructors return only when the port is known and throw when the start fails.
 */
#include "support/LoopbackServers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace devlift::test {

namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

// Makes a full TCP connection and closes it at once, so the server under probe sees a client that
// sends nothing.
bool AcceptsConnections(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in address = Loopback(port);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

HttpTestServer::HttpTestServer(const std::string& root) {
  process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{Python(), SourceDir() + "/tests/fakes/http_server.py", "--root", root});
  std::string line = process_->ReadLine(std::chrono::seconds(30));
  // rfind with position 0 tests the prefix only. "PORT 8123" passes and substr(5) leaves "8123"; a
  // different line is quoted in the error.
  if (line.rfind("PORT ", 0) != 0) throw std::runtime_error("http_server.py did not start: '" + line + "'");
  port_ = std::stoi(line.substr(5));
}

std::string HttpTestServer::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

TinyProxy::TinyProxy() {
  // Another program may take the port between our probe and tinyproxy's bind: try a few.
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = FreeLoopbackPort();
    WriteFile(dir_ / "tinyproxy.conf", "Port " + std::to_string(port_) +
                                           "\n"
                                           "Listen 127.0.0.1\n"
                                           "Timeout 30\n"
                                           "MaxClients 20\n"
                                           "Allow 127.0.0.1\n"
                                           "LogLevel Info\n"
                                           "LogFile \"" +
                                           dir_ / "tinyproxy.log" + "\"\n");
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/tinyproxy", "-d", "-c", dir_ / "tinyproxy.conf"});
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (AcceptsConnections(port_)) return;
      // Wait is both the pause between probes and the check for an early exit: -1 means still
      // running after 50 ms. The break leaves only the inner loop, so the next attempt takes a new
      // port.
      if (process_->Wait(std::chrono::milliseconds(50)) != -1) break;  // it ended: port taken
    }
    // Lets go of the failed process before the next attempt rewrites the configuration.
    process_.reset();
  }
  throw std::runtime_error("tinyproxy did not start");
}

std::string TinyProxy::LogText() const { return ReadFile(dir_ / "tinyproxy.log"); }

}  // namespace devlift::test
