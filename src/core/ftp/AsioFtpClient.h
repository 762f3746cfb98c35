#pragma once

#include <memory>
#include <string>

#include "ftp/FtpClient.h"

namespace devlift {

// The FTP client (RFC 959) over standalone Asio.
//
// Single-threaded: operations run an io_context on the caller's thread, so
// every event arrives on that thread, and Pump runs about every 25 ms while an
// operation waits. Timeout measures silence: a connection, a reply, a transfer
// that shows no sign of life within it ends the operation with a time-out and
// drops the connection. An upload shows life while the bytes it queued in the
// kernel drain toward the server (on Linux the queue is read; elsewhere the
// send buffer is kept small), after its last write too, so a slow link is no
// time-out. A transfer that keeps moving may take as long as it needs, unless
// it falls below MinRateBytesPerSec over MinRateWindow.
//
// Bounded input: one command's exchange ends after ExchangeLimit (its data
// connection's moving time not counted), and its replies after 10000 lines or
// 1 MiB; the connection goes then. Get stops past MaxDownloadBytes.
//
// Passive mode asks PASV over IPv4 and EPSV over IPv6; the data connection
// always goes to the address of the control connection's peer, whatever a
// PASV reply names. Active mode listens on the control connection's local
// address (PORT, or EPRT over IPv6) and takes the data connection only from
// the control connection's peer.
//
// PutFrom sends REST right before its STOR, once the data connection is set
// up, as the restart point belongs to the next transfer command.
//
// Get writes beside LocalFileName and renames onto it only once the server
// confirmed the transfer, so a failed Get leaves no partial file behind and
// an earlier file of that name intact. Put reads LocalFileName in blocks of
// whole BufSize chunks, each block in one read, and hands the socket each
// block, so files of any size stream. An abort (Abort(), RequestAbort(), or the abort flag of
// OnProgress64) drops the data connection with a reset and the control
// connection with it.
//
// With Tls set, AUTH TLS goes before USER, then PBSZ 0 and PROT P: every
// data connection is inside TLS too and resumes the control connection's TLS
// session (servers refuse one that does not), and ends with close_notify.
// TLS 1.2 is the least version taken.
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
  FtpRefusal Refusal() const override;
  bool Encrypted() const override;
  bool TlsRefused() const override;
  const FtpPeerCertificate& PeerCertificate() const override;
  using TFtpClient::Get;
  using TFtpClient::Put;
  using TFtpClient::Quote;
  bool Quote() override;
  SizeResult Size(const std::string& remote, uint64_t& size) override;
  bool Features(FtpFeatures& features) override;
  DigestResult Hash(const std::string& remote, const std::string& algorithm, FtpHash& hash) override;
  DigestResult Xcrc(const std::string& remote, uint32_t& crc) override;
  using TFtpClient::PutFrom;
  ContinueResult PutFrom(uint64_t offset) override;
  bool Read(const std::string& remote, uint64_t maxBytes,
            const std::function<bool(std::string_view bytes)>& onData) override;
  bool Get() override;
  bool Put() override;
  void DirAsync() override;
  void Poll() override;
  void WaitAsync() override;
  bool Quit() override;
  void Abort() override;
  void RequestAbort() override;
  bool Connected() const override;
  bool AsyncRunning() const override;
  const std::string& LastResponse() const override;
  const std::string& ErrorMessage() const override;
  ReplyVolume LastReplyVolume() const override;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace devlift
