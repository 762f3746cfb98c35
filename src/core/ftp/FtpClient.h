#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "ftp/FtpExtensions.h"

namespace devlift {

// What SIZE said about a remote file.
enum class SizeResult {
  Known,        // the size is set
  Unsupported,  // the server does not know SIZE (500, 502 or 504)
  Missing,      // no such file (550)
  Unconfirmed,  // any other reply, or a 213 without a size; the connection is still in step
  Failed,       // no reply: the connection failed, timed out or was not there
};

// What the replies to the last command amounted to.
struct ReplyVolume {
  size_t Lines = 0;
  uint64_t Bytes = 0;      // as received, line ends included
  bool PastLimit = false;  // they went past kMaxReplyLines or kMaxReplyBytes and were cut off
};

// What HASH or XCRC gave for a remote file.
enum class DigestResult {
  Known,       // the digest is set
  NotOffered,  // FEAT does not list it (or the algorithm), or the server refused it as unknown (500, 502, 504, 501)
  Missing,     // no such file (550)
  Failed,      // any other reply, an unreadable one, or none
};

// How PutFrom() ended.
enum class ContinueResult {
  Sent,  // the server confirmed the bytes from the offset to the end of the local file
  // The server refused REST: nothing was sent, the connection stays. Send the whole file.
  RestRefused,
  // REST was accepted (350) but the STOR behind it refused (e.g. 451 where the
  // server does not allow restarted stores): nothing was sent, the connection
  // stays and the restart point is used up. Send the whole file.
  StoreRefusedAfterRest,
  Failed,  // anything else; ErrorMessage() says what, Connected() whether the connection stayed
};

// The step of Connect() the server refused with a negative reply.
enum class FtpRefusal {
  None,         // Connect() succeeded, or failed without a refusal (network, time-out)
  Session,      // the greeting was not 220
  Login,        // USER or PASS
  BinaryMode,   // TYPE I after a successful login
  Tls,          // AUTH TLS (or PBSZ, PROT) where TLS was required
  Certificate,  // the server's certificate was not taken (OnCertificate)
};

// How the session is secured (explicit TLS, RFC 4217).
enum class FtpTls {
  Off,       // plain FTP
  Auto,      // AUTH TLS first; a server that refuses it with 5xx is served in the clear
  Required,  // AUTH TLS first; no TLS, however it fails, ends Connect() before USER
};

// The certificate a server showed in its TLS handshake.
struct FtpPeerCertificate {
  std::string Sha256;       // of the DER certificate: upper-case hex pairs joined by colons
  bool Verified = false;    // chains to the system's trust store and names the host
  std::string VerifyError;  // why it is not Verified
};

// What the update job requires of its FTP client (RFC 959). Synchronous
// operations return true on success and run Pump while they wait; every wait
// ends after Timeout with ErrorMessage() naming the time-out. The password is
// never part of ErrorMessage(), of an event, or of any output.
class TFtpClient {
 public:
  virtual ~TFtpClient() = default;

  // What one command's replies may amount to: past either, the operation
  // fails and the connection goes, so a reply that never ends stops here.
  static constexpr size_t kMaxReplyLines = 10000;
  static constexpr uint64_t kMaxReplyBytes = 1024 * 1024;

  std::string HostName;  // "host", "host:port", "[v6]" or "[v6]:port"; port 21 by default
  std::string UserName;
  std::string PassWord;
  bool Passive = false;
  std::string LocalFileName;
  std::string HostFileName;
  size_t BufSize = 4096;  // data-connection buffer size
  std::chrono::milliseconds Timeout{15000};
  // One command's exchange, from sending it to its final reply, the time its
  // data connection moves not counted: a reply that never ends fails here.
  std::chrono::milliseconds ExchangeLimit{std::chrono::minutes(5)};
  // Get and DirAsync fail once the file grows beyond this many bytes; 0: no limit.
  uint64_t MaxDownloadBytes = 0;
  // A transfer that moves fewer than MinRateBytesPerSec on average over
  // MinRateWindow fails; 0: no floor.
  uint64_t MinRateBytesPerSec = 1024;
  std::chrono::milliseconds MinRateWindow{60000};

  // Once for every reply line, inner lines of multi-line replies included;
  // LastResponse() holds that line without its line end.
  std::function<void()> OnResponse;
  // Bytes moved so far in the current transfer (of an upload: the bytes the
  // server took, where the platform tells); setting abort stops it.
  std::function<void(uint64_t count, bool& abort)> OnProgress64;
  // An error raised while an asynchronous operation ran.
  std::function<void(const std::string& message)> OnBgException;
  // Runs while a synchronous operation waits.
  std::function<void()> Pump;
  // Every command sent and reply line received, the password as "****".
  std::function<void(const std::string& line)> OnTrace;

  FtpTls Tls = FtpTls::Off;
  // Decides on the server's certificate after the handshake, before USER;
  // false ends Connect() with why (Refusal() Certificate). Unset: only a
  // Verified certificate is taken.
  std::function<bool(const FtpPeerCertificate& certificate, std::string& why)> OnCertificate;

  // Control connection and USER/PASS login, then binary mode. False on any
  // failure; LastResponse() is empty when no server reply arrived, Refusal()
  // names the step the server refused.
  virtual bool Connect() = 0;
  virtual FtpRefusal Refusal() const = 0;
  // The session of the last Connect() runs inside TLS.
  virtual bool Encrypted() const = 0;
  // Under FtpTls::Auto: the server refused AUTH TLS and the session is in the clear.
  virtual bool TlsRefused() const = 0;
  // The certificate of the last TLS handshake; empty Sha256 without one.
  virtual const FtpPeerCertificate& PeerCertificate() const = 0;
  // Sends the text of LocalFileName as one raw command; true when the final
  // reply is positive (a 1xx reply is preliminary).
  virtual bool Quote() = 0;
  // Downloads HostFileName into LocalFileName.
  virtual bool Get() = 0;
  // Uploads LocalFileName as HostFileName.
  virtual bool Put() = 0;
  // The same with their arguments, for callers in code: they set the
  // properties above and run the operation.
  bool Quote(const std::string& command) {
    LocalFileName = command;
    return Quote();
  }
  bool Get(const std::string& remote, const std::string& local) {
    HostFileName = remote;
    LocalFileName = local;
    return Get();
  }
  bool Put(const std::string& local, const std::string& remote) {
    LocalFileName = local;
    HostFileName = remote;
    return Put();
  }
  // SIZE of remote in binary mode; size is set only when Known.
  virtual SizeResult Size(const std::string& remote, uint64_t& size) = 0;

  // What the server offers, from FEAT. FEAT is sent once per connection; later
  // calls give what it said. A server that refuses FEAT (500, 502) offers
  // nothing: true with Answered false. False on any other failure.
  virtual bool Features(FtpFeatures& features) = 0;
  // The digest of remote by HASH (draft-bryan-ftpext-hash) with algorithm
  // ("SHA-256"). Only asked when FEAT lists HASH with that algorithm; when it
  // is not the one selected, OPTS HASH selects it first (a refusal is
  // NotOffered). hash is set only when Known, and then names the algorithm
  // asked for and a range that starts at 0. The connection stays on every
  // reply the server gave in full.
  virtual DigestResult Hash(const std::string& remote, const std::string& algorithm, FtpHash& hash) = 0;
  // The CRC-32 of remote by XCRC, only asked when FEAT lists XCRC; crc is set
  // only when Known. The name goes out as it is: a name with blanks may be
  // taken for a range by the server.
  virtual DigestResult Xcrc(const std::string& remote, uint32_t& crc) = 0;
  // Continues an upload: REST offset, then STOR HostFileName with the bytes of
  // LocalFileName from offset on. offset is what the remote file holds (take it
  // from Size()): the server writes from there and keeps any bytes beyond what
  // it receives. An offset past the end of the local file fails before
  // anything is sent; offset 0 is Put() without REST. OnProgress64 counts the
  // bytes of this transfer, from 0. A refused REST, and a STOR refused after an
  // accepted REST, are results of their own, so the caller can send the whole
  // file instead.
  virtual ContinueResult PutFrom(uint64_t offset) = 0;
  ContinueResult PutFrom(const std::string& local, const std::string& remote, uint64_t offset) {
    LocalFileName = local;
    HostFileName = remote;
    return PutFrom(offset);
  }
  // Downloads remote (RETR) into onData, block by block as the bytes arrive,
  // to compare a file on the server with a local one without a file between.
  // Fails once more than maxBytes arrive (0: no limit) and when onData
  // returns false; in both cases the data connection is reset, the server's
  // reply read, and the control connection stays. True once the server
  // confirmed the whole file.
  virtual bool Read(const std::string& remote, uint64_t maxBytes,
                    const std::function<bool(std::string_view bytes)>& onData) = 0;
  // Starts LIST HostFileName into LocalFileName and returns at once; it
  // completes as Poll() or any synchronous operation runs.
  virtual void DirAsync() = 0;
  // Runs pending asynchronous work without blocking.
  virtual void Poll() = 0;
  // Waits (up to Timeout) until the asynchronous operation has ended.
  virtual void WaitAsync() = 0;
  // The asynchronous operation has not ended yet.
  virtual bool AsyncRunning() const = 0;
  // QUIT and close.
  virtual bool Quit() = 0;
  // Drops the running transfer and the connection.
  virtual void Abort() = 0;
  // Abort() for a signal handler or another thread: it only sets a flag. The
  // running operation notices it within about 100 ms, drops the transfer and
  // the connection and fails with "Interrupted"; made while none runs, it
  // ends the next one that way.
  virtual void RequestAbort() = 0;
  virtual bool Connected() const = 0;
  virtual const std::string& LastResponse() const = 0;
  virtual const std::string& ErrorMessage() const = 0;
  virtual ReplyVolume LastReplyVolume() const = 0;
};

}  // namespace devlift
