#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace devlift {

// A failed request: connection failure, time-out, or a final status of 300 or
// more (a redirection with nothing to follow, 401 and 407 included: their
// message adds that the server asks for a login). The message names the URL
// and what went wrong.
class HttpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  HttpError(const std::string& message, long status) : std::runtime_error(message), status_(status) {}
  // The server's final status when it answered with one that fails; 0 otherwise.
  long Status() const { return status_; }

 private:
  long status_ = 0;
};

// What the headers of a successful response said; -1 where they did not say.
struct HttpResponseInfo {
  int64_t ContentLength = -1;
  int64_t LastModified = -1;  // seconds since 1970 (UTC)
};

// url with the user name and password (if any) replaced by "***", so that
// credentials never reach a message or the log.
std::string RedactUrl(const std::string& url);

// Blocking HTTP GET over libcurl. The body streams through onData chunk by
// chunk; nothing is held whole. While the request waits, Pump runs (the GUI
// processes its events there).
class HttpClient {
 public:
  using DataHandler = std::function<void(const char* data, size_t length)>;
  using EndHandler = std::function<void()>;

  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Empty host: no proxy, whatever the environment says.
  std::string ProxyServer;
  std::string ProxyPort;
  std::string UserAgent = "Mozilla/4.0";
  long MaxRedirects = 5;
  long IdleTimeoutSeconds = 30;  // without traffic
  std::function<void()> Pump;
  // Diagnostic lines ("GET url -> 200"), for the job log.
  std::function<void(const std::string&)> Log;

  // Raises HttpError on failure. onEnd runs once the whole body arrived.
  void Get(const std::string& url, const DataHandler& onData, const EndHandler& onEnd);
  // The headers alone (HEAD), failing as Get does.
  HttpResponseInfo Head(const std::string& url);
  // What the headers of the last successful Get or Head said.
  const HttpResponseInfo& LastResponse() const { return last_; }

 private:
  void Perform(const std::string& url, bool headersOnly, const DataHandler& onData, const EndHandler& onEnd);
  HttpResponseInfo last_;
};

}  // namespace devlift
