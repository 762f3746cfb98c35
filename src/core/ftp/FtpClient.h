#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace devlift {

// What the update job requires of its FTP client (RFC 959). Synchronous
// operations return true on success and run Pump while they wait; every wait
// ends after Timeout with ErrorMessage() naming the time-out. The password is
// never part of ErrorMessage(), of an event, or of any output.
class TFtpClient {
 public:
  virtual ~TFtpClient() = default;

  std::string HostName;      // "host", "host:port", "[v6]" or "[v6]:port"; port 21 by default
  std::string UserName;
  std::string PassWord;
  bool Passive = false;
  std::string LocalFileName;
  std::string HostFileName;
  size_t BufSize = 4096;     // data-connection buffer size
  std::chrono::milliseconds Timeout{15000};

  // Once for every reply line, inner lines of multi-line replies included;
  // LastResponse() holds that line without its line end.
  std::function<void()> OnResponse;
  // Bytes moved so far in the current transfer; setting abort stops it.
  std::function<void(uint64_t count, bool& abort)> OnProgress64;
  // An error raised while an asynchronous operation ran.
  std::function<void(const std::string& message)> OnBgException;
  // Runs while a synchronous operation waits.
  std::function<void()> Pump;
  // Every command sent and reply line received, the password as "****".
  std::function<void(const std::string& line)> OnTrace;

  // Control connection and USER/PASS login, then binary mode. False on any
  // failure; LastResponse() is empty when no server reply arrived.
  virtual bool Connect() = 0;
  // Sends the text of LocalFileName as one raw command; true when the final
  // reply is positive (a 1xx reply is preliminary).
  virtual bool Quote() = 0;
  // Downloads HostFileName into LocalFileName.
  virtual bool Get() = 0;
  // Uploads LocalFileName as HostFileName.
  virtual bool Put() = 0;
  // Starts LIST HostFileName into LocalFileName and returns at once; it
  // completes as Poll() or any synchronous operation runs.
  virtual void DirAsync() = 0;
  // Runs pending asynchronous work without blocking.
  virtual void Poll() = 0;
  // Waits (up to Timeout) until the asynchronous operation has ended.
  virtual void WaitAsync() = 0;
  // QUIT and close.
  virtual bool Quit() = 0;
  // Drops the running transfer and the connection.
  virtual void Abort() = 0;
  virtual bool Connected() const = 0;
  virtual const std::string& LastResponse() const = 0;
  virtual const std::string& ErrorMessage() const = 0;
};

}  // namespace devlift
