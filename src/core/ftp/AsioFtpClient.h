#pragma once

#include <memory>
#include <string>

#include "ftp/FtpClient.h"

namespace devlift {

// The FTP client (RFC 959) over standalone Asio.
//
// Single-threaded: operations run an io_context on the caller's thread, so
// every event arrives on that thread, and Pump runs about every 25 ms while an
// operation waits. Timeout bounds every wait: a connection, a reply, a chunk of
// data that does not move within it ends the operation with a time-out and
// drops the connection; a transfer that keeps moving may take as long as it
// needs.
//
// Passive mode asks EPSV first and falls back to PASV; the data connection
// always goes to the address of the control connection's peer, whatever a
// PASV reply names. Active mode listens on the control connection's local
// address (PORT, or EPRT over IPv6) and takes the data connection only from
// the control connection's peer.
//
// Get writes beside LocalFileName and renames onto it only once the server
// confirmed the transfer, so a failed Get leaves no partial file behind and
// an earlier file of that name intact. Put reads LocalFileName in BufSize
// chunks and hands the socket larger blocks of them, so files of any size
// stream. An abort (Abort(), or the abort flag of OnProgress64) drops the
// data connection with a reset and the control connection with it.
//
// A synchronous operation started from an event or from Pump while another
// runs fails at once ("still running"); Poll() and WaitAsync() do nothing then.
class AsioFtpClient : public TFtpClient {
 public:
  AsioFtpClient();
  ~AsioFtpClient() override;
  AsioFtpClient(const AsioFtpClient&) = delete;
  AsioFtpClient& operator=(const AsioFtpClient&) = delete;

  bool Connect() override;
  bool Quote() override;
  bool Get() override;
  bool Put() override;
  void DirAsync() override;
  void Poll() override;
  void WaitAsync() override;
  bool Quit() override;
  void Abort() override;
  bool Connected() const override;
  const std::string& LastResponse() const override;
  const std::string& ErrorMessage() const override;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace devlift
