#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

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

// The step of Connect() the server refused with a negative reply.
enum class FtpRefusal {
  None,        // Connect() succeeded, or failed without a refusal (network, time-out)
  Session,     // the greeting was not 220
  Login,       // USER or PASS
  BinaryMode,  // TYPE I after a successful login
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

  // Control connection and USER/PASS login, then binary mode. False on any
  // failure; LastResponse() is empty when no server reply arrived, Refusal()
  // names the step the server refused.
  virtual bool Connect() = 0;
  virtual FtpRefusal Refusal() const = 0;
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
