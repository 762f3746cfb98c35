/*
 * Fetches http and https addresses with libcurl, blocking the caller until the transfer ends. Get
 * and Head both go through Perform, which sets up one easy handle, drives it in Wait and turns the
 * outcome into a log line and either a result or an exception. While Wait runs, the libcurl
 * callbacks record status, traffic time and handler errors in a Transfer on Perform's stack, and
 * Wait and Perform read them from there. Body bytes go straight to the caller's handler, and the
 * end handler runs only after a success.
 */
#include "http/HttpClient.h"

#include <chrono>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <curl/curl.h>

namespace devlift {

namespace {

using Clock = std::chrono::steady_clock;

// Serves twice in Wait: as the longest sleep in one poll and as the shortest gap between two calls
// of the pump.
constexpr auto kPumpInterval = std::chrono::milliseconds(50);

void GlobalInit() {
  static std::once_flag once;
  // When the initialisation throws, call_once leaves the flag unset, so the next HttpClient
  // constructed tries again.
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw HttpError("Cannot initialise the HTTP library");
  });
}

// For servers that send no reason phrase (HTTP/2 sends none at all).
const char* StandardReason(long status) {
  static const struct {
    long status;
    const char* reason;
  } kReasons[] = {
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {410, "Gone"},
      {429, "Too Many Requests"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
  };
  for (const auto& entry : kReasons)
    if (entry.status == status) return entry.reason;
  return "";
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

// State shared with the libcurl callbacks of one request.
struct Transfer {
  CURL* easy = nullptr;
  const HttpClient::DataHandler* onData = nullptr;
  // Stays 0 until a status line arrives; each later response overwrites it, so the last one
  // counts.
  long status = 0;
  std::string reason;
  bool badStatus = false;
  // An exception must not unwind through libcurl's C code, so OnBody parks it here and Perform
  // rethrows it once Wait has returned.
  std::exception_ptr handlerError;
  Clock::time_point lastTraffic = Clock::now();
  curl_off_t lastDown = 0;
  curl_off_t lastUp = 0;
};

// Counts every 3xx as a failure too: one that is still the final answer, such as a 304 or a
// redirection without a target, brought no document.
bool Unacceptable(long status) { return status >= 300; }

size_t OnHeader(char* buffer, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t length = size * count;
  transfer->lastTraffic = Clock::now();
  // libcurl does not end the header with a null character, so the line is copied by its length
  // before it is searched.
  std::string line(buffer, length);
  if (line.rfind("HTTP/", 0) == 0) {
    // "HTTP/1.1 404 Not Found": one per response, redirections included.
    auto codeStart = line.find(' ');
    // For "HTTP/1.1 404 Not Found" the first space is at 8, strtol reads 404 from 9 and stops at
    // the space at 12; the reason is the rest without its line end. A line without a second space
    // leaves the reason empty.
    transfer->status = codeStart == std::string::npos ? 0 : std::strtol(line.c_str() + codeStart + 1, nullptr, 10);
    auto reasonStart = codeStart == std::string::npos ? std::string::npos : line.find(' ', codeStart + 1);
    transfer->reason = reasonStart == std::string::npos ? "" : line.substr(reasonStart + 1);
    while (!transfer->reason.empty() && (transfer->reason.back() == '\r' || transfer->reason.back() == '\n'))
      transfer->reason.pop_back();
  }
  // Any other count than the one received would make libcurl abort the transfer.
  return length;
}

size_t OnBody(char* buffer, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t length = size * count;
  transfer->lastTraffic = Clock::now();
  long status = 0;
  curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
  // The body of a redirection that is being followed is not the document.
  if (status >= 300 && status < 400) return length;
  // An error page never reaches the output file.
  if (Unacceptable(status)) {
    transfer->badStatus = true;
    return CURL_WRITEFUNC_ERROR;
  }
  try {
    // Head passes an empty handler, and libcurl may report an empty body with a length of 0;
    // neither case calls it.
    if (*transfer->onData && length) (*transfer->onData)(buffer, length);
  } catch (...) {
    transfer->handlerError = std::current_exception();
    return CURL_WRITEFUNC_ERROR;
  }
  return length;
}

// Counts any byte moving either way as traffic (connecting, request, headers).
int OnProgress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
  auto* transfer = static_cast<Transfer*>(user);
  // libcurl also calls this while nothing moves, so only a changed counter renews the traffic
  // time. Testing for a difference, not for growth, lets a counter that starts over count as well.
  if (downloaded != transfer->lastDown || uploaded != transfer->lastUp) {
    transfer->lastDown = downloaded;
    transfer->lastUp = uploaded;
    transfer->lastTraffic = Clock::now();
  }
  return 0;
}

std::string StatusText(long status, const std::string& reason) {
  std::string text = "HTTP " + std::to_string(status);
  // The server's own phrase wins over the table: 404 without a phrase gives "HTTP 404 Not Found",
  // and a status that is not in the table gives the bare number.
  std::string why = reason.empty() ? StandardReason(status) : reason;
  if (!why.empty()) text += " " + why;
  return text;
}

// url is the address asked for and from the one finally reached, with a note of the redirection.
// An empty proxy means a direct connection, which decides whom the failed connection is blamed on.
std::string FailureMessage(CURLcode result, const std::string& detail, const std::string& url, const std::string& from,
                           const std::string& proxy, long maxRedirects) {
  switch (result) {
    case CURLE_TOO_MANY_REDIRECTS:
      return "Too many redirections (more than " + std::to_string(maxRedirects) + ") from " + url;
    case CURLE_COULDNT_RESOLVE_HOST:
      return "Could not find the server of " + url + ": " + detail;
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "Could not find the proxy server " + proxy + ": " + detail;
    case CURLE_COULDNT_CONNECT:
      return "Could not connect to " + (proxy.empty() ? "the server of " + url : "the proxy " + proxy) + ": " + detail;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "Cannot fetch " + url + ": only http and https addresses can be fetched";
    case CURLE_URL_MALFORMAT:
      return "Not a valid address: " + url;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
      return "The transfer from " + from + " broke off: " + detail;
    default:
      return "Request for " + from + " failed: " + detail;
  }
}

}  // namespace

std::string RedactUrl(const std::string& url) {
  auto scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  auto hostStart = scheme + 3;
  auto pathStart = url.find_first_of("/?#", hostStart);
  auto at = url.rfind('@', pathStart == std::string::npos ? std::string::npos : pathStart);
  if (at == std::string::npos || at < hostStart) return url;
  return url.substr(0, hostStart) + "***@" + url.substr(at + 1);
}

HttpClient::HttpClient() { GlobalInit(); }

HttpClient::~HttpClient() = default;

namespace {

// The proxy's port as a number; nothing when the text is not a port.
std::optional<long> ProxyPortNumber(const std::string& text) {
  if (text.empty()) return 80;
  char* end = nullptr;
  const long port = std::strtol(text.c_str(), &end, 10);
  // The whole text must be a number: "8080" passes, while "80a" stops at the letter and "0" and
  // "70000" are out of range. A number too large for long is clamped by strtol and fails the range
  // check too.
  if (*end != '\0' || port < 1 || port > 65535) return std::nullopt;
  return port;
}

// How the wait for a transfer ended.
struct TransferEnd {
  CURLcode Result = CURLE_OK;
  bool Idle = false;  // nothing moved for the idle time-out
  // When set, Result is still CURLE_OK and means nothing, so this has to be checked first.
  std::string MultiError;
};

// libcurl copies the strings but keeps the pointers to transfer and errorBuffer, so both must live
// until the transfer is over. The options are variadic and read as long, hence the L suffixes.
void SetOptions(const HttpClient& client, CURL* e, const std::string& url, Transfer* transfer, char* errorBuffer) {
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // Holds redirections to the same two protocols, so a server cannot lead the request to a file or
  // another scheme.
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, client.MaxRedirects);
  curl_easy_setopt(e, CURLOPT_USERAGENT, client.UserAgent.c_str());
  // Keeps libcurl from using signals for its time-outs, which would not suit a process with
  // several threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 128L * 1024L);
  // Zero switches off the idle check in Wait, but here it means libcurl's default connection
  // time-out.
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, client.IdleTimeoutSeconds);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, transfer);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, transfer);
  // Progress reports are off by default; without this OnProgress would not be called.
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, transfer);
  curl_easy_setopt(e, CURLOPT_FILETIME, 1L);
}

// Only the proxy named here is used: an empty one means none, whatever
// http_proxy says, and a named one is used even for hosts in no_proxy.
// False when the port is not one.
bool SetProxy(CURL* e, const std::string& server, const std::string& portText) {
  if (server.empty()) {
    // An empty string, unlike an unset option, keeps libcurl from looking at the environment. The
    // port is not examined in this case.
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    return true;
  }
  const auto port = ProxyPortNumber(portText);
  if (!port) return false;
  curl_easy_setopt(e, CURLOPT_PROXY, server.c_str());
  curl_easy_setopt(e, CURLOPT_PROXYPORT, *port);
  curl_easy_setopt(e, CURLOPT_NOPROXY, "");
  return true;
}

// Runs the transfer to its end, pumping while it waits.
TransferEnd Wait(CURLM* multi, CURL* easy, const Transfer& transfer, long idleSeconds,
                 const std::function<void()>& pump) {
  const auto idleLimit = std::chrono::seconds(idleSeconds);
  auto lastPump = Clock::now();
  TransferEnd end;
  for (;;) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi, &running);
    if (mc != CURLM_OK) return {.Result = CURLE_OK, .Idle = false, .MultiError = curl_multi_strerror(mc)};
    int queued = 0;
    // Completion is looked for before the idle check, so a transfer that has just finished is not
    // reported as timed out.
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
        end.Result = message->data.result;
        return end;
      }
    }
    if (idleSeconds > 0 && Clock::now() - transfer.lastTraffic > idleLimit) {
      end.Idle = true;
      return end;
    }
    // Returns early when the socket has something to do, so a fast transfer is not slowed down;
    // the pump therefore needs its own clock.
    mc = curl_multi_poll(multi, nullptr, 0, static_cast<int>(kPumpInterval.count()), nullptr);
    if (mc != CURLM_OK) return {.Result = CURLE_OK, .Idle = false, .MultiError = curl_multi_strerror(mc)};
    if (pump && Clock::now() - lastPump >= kPumpInterval) {
      lastPump = Clock::now();
      // An exception from the pump ends the transfer: it leaves through Perform, whose local
      // objects release the handles.
      pump();
    }
  }
}

}  // namespace

void HttpClient::Get(const std::string& url, const DataHandler& onData, const EndHandler& onEnd) {
  Perform(url, false, onData, onEnd);
}

HttpResponseInfo HttpClient::Head(const std::string& url) {
  Perform(url, true, DataHandler(), EndHandler());
  return last_;
}

void HttpClient::Perform(const std::string& url, bool headersOnly, const DataHandler& onData, const EndHandler& onEnd) {
  const char* method = headersOnly ? "HEAD " : "GET ";
  const std::string shownUrl = RedactUrl(url);
  auto log = [this](const std::string& line) {
    if (Log) Log(line);
  };
  // Does not return: the code after each call relies on the throw. Status 0 stands for a failure
  // without an HTTP status.
  auto fail = [&](const std::string& message, long status = 0) {
    log(method + shownUrl + " -> " + message);
    throw HttpError(message, status);
  };
  // Cleared first, so a failed request does not leave the values of the one before.
  last_ = HttpResponseInfo();

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) fail("Cannot start a request for " + shownUrl + ": out of memory");

  Transfer transfer;
  transfer.easy = easy.get();
  transfer.onData = &onData;
  char errorBuffer[CURL_ERROR_SIZE] = {0};
  CURL* e = easy.get();
  SetOptions(*this, e, url, &transfer, errorBuffer);
  if (headersOnly) curl_easy_setopt(e, CURLOPT_NOBODY, 1L);

  if (!SetProxy(e, ProxyServer, ProxyPort)) fail("Invalid proxy port \"" + ProxyPort + "\"");

  if (curl_multi_add_handle(multi.get(), e) != CURLM_OK) fail("Cannot start a request for " + shownUrl);
  // Created once the handle is attached and destroyed before easy and multi, because libcurl wants
  // the handle removed before either is cleaned up.
  struct Detach {
    CURLM* multi;
    CURL* easy;
    ~Detach() { curl_multi_remove_handle(multi, easy); }
  } detach{multi.get(), e};

  const TransferEnd end = Wait(multi.get(), e, transfer, IdleTimeoutSeconds, Pump);
  if (!end.MultiError.empty()) fail("Request for " + shownUrl + " failed: " + end.MultiError);
  // Comes before the result is judged: libcurl reports only a write error here, while the
  // handler's own exception tells the cause.
  if (transfer.handlerError) {
    log(method + shownUrl + " -> aborted while storing the data");
    std::rethrow_exception(transfer.handlerError);
  }
  if (end.Idle || end.Result == CURLE_OPERATION_TIMEDOUT)
    fail("No data from " + shownUrl + " for " + std::to_string(IdleTimeoutSeconds) + " s; the request timed out");

  char* effective = nullptr;
  curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &effective);
  std::string finalUrl = effective ? RedactUrl(effective) : shownUrl;
  std::string from = finalUrl == shownUrl ? shownUrl : finalUrl + " (redirected from " + shownUrl + ")";
  // libcurl does not fill the buffer for every error; the general text for the code stands in.
  const std::string detail = errorBuffer[0] ? errorBuffer : curl_easy_strerror(end.Result);

  // A status refused in OnBody also ends as a write error, so it is handled before the result. The
  // second half catches answers whose body never reached that refusal: HEAD, empty bodies and
  // redirections not followed.
  if (transfer.badStatus || (end.Result == CURLE_OK && Unacceptable(transfer.status))) {
    std::string message = StatusText(transfer.status, transfer.reason) + " from " + from;
    if (transfer.status == 401 || transfer.status == 407) message += "; the server asks for a login";
    if (transfer.status >= 300 && transfer.status < 400) message += " without a redirection to follow";
    fail(message, transfer.status);
  }
  if (end.Result != CURLE_OK) fail(FailureMessage(end.Result, detail, shownUrl, from, ProxyServer, MaxRedirects));

  // libcurl answers -1 when the server did not state a length or a date, so -1 in last_ means
  // unknown.
  curl_off_t length = -1, modified = -1;
  if (curl_easy_getinfo(e, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK) last_.ContentLength = length;
  if (curl_easy_getinfo(e, CURLINFO_FILETIME_T, &modified) == CURLE_OK) last_.LastModified = modified;
  log(method + shownUrl + " -> " + std::to_string(transfer.status) +
      (finalUrl == shownUrl ? "" : " (from " + finalUrl + ")"));
  if (onEnd) onEnd();
}

}  // namespace devlift
