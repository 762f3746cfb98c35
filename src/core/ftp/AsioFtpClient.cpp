#include "ftp/AsioFtpClient.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <asio.hpp>
#include <asio/ssl.hpp>

#include "ftp/FtpHostName.h"
#include "ftp/FtpReplyReader.h"
#include "ftp/SocketQueue.h"
#include "text/TextRoutines.h"

namespace devlift {

namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kPumpInterval = 25ms;
// Blocks handed to the data socket; a 512-byte BufSize alone would cost a
// system call and a loop turn per 512 bytes.
constexpr size_t kUploadBlock = 256 * 1024;
constexpr size_t kDownloadBlock = 64 * 1024;
constexpr size_t kDefaultBufSize = 4096;
constexpr size_t kMaxReplyLines = TFtpClient::kMaxReplyLines;
constexpr uint64_t kMaxReplyBytes = TFtpClient::kMaxReplyBytes;
// The send buffer of an upload where its unacknowledged bytes cannot be read.
constexpr int kFallbackSendBuffer = 64 * 1024;

// A failed step. KeepConnection tells whether the control connection is still
// in step with the server (a negative reply was read in full) or must go.
class FtpFailure : public std::runtime_error {
 public:
  FtpFailure(const std::string& message, bool keepConnection)
      : std::runtime_error(message), KeepConnection(keepConnection) {}
  bool KeepConnection;
};

auto Redirect(std::error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

using TlsStream = asio::ssl::stream<tcp::socket&>;

struct SessionFree {
  void operator()(SSL_SESSION* session) const { SSL_SESSION_free(session); }
};
using SessionPtr = std::unique_ptr<SSL_SESSION, SessionFree>;

// The SHA-256 of a certificate as "AB:CD:...".
std::string Sha256Fingerprint(X509* certificate) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!certificate || X509_digest(certificate, EVP_sha256(), digest, &length) != 1) return {};
  static const char* const kHex = "0123456789ABCDEF";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    if (i) text += ':';
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 0xf];
  }
  return text;
}

// The end of a TLS stream: the peer's close_notify, or a close without one
// (many FTP servers end a data connection so; the final reply still decides).
bool TlsEnded(const std::error_code& ec) { return ec == asio::error::eof || ec == asio::ssl::error::stream_truncated; }

// A step that runs beside the flow (the data connection's TLS handshake
// while the reply to the transfer command arrives): the flow waits on Signal.
struct SideStep {
  explicit SideStep(asio::io_context& io) : Signal(io, Clock::time_point::max()) {}
  bool Done = false;
  std::exception_ptr Error;
  asio::steady_timer Signal;
};

std::string Duration(std::chrono::milliseconds limit) {
  char text[32];
  if (limit.count() % 60000 == 0)
    std::snprintf(text, sizeof text, "%lld min", static_cast<long long>(limit.count() / 60000));
  else if (limit.count() % 1000 == 0)
    std::snprintf(text, sizeof text, "%lld s", static_cast<long long>(limit.count() / 1000));
  else
    std::snprintf(text, sizeof text, "%.2g s", static_cast<double>(limit.count()) / 1000.0);
  return text;
}

void RequireOneLine(const std::string& text, const char* what) {
  if (text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
    throw FtpFailure(std::string("The ") + what + " contains a line break", true);
}

struct FileCloser {
  void operator()(std::FILE* file) const {
    if (file) std::fclose(file);
  }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// A download's local file: written beside its target and renamed onto it only
// when complete; removed when the download fails.
class PartFile {
 public:
  explicit PartFile(const std::string& target) : target_(target) {
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
      path_ = target_ + ".part" + (attempt ? std::to_string(attempt) : "");
      fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) throw FtpFailure("Cannot create local file \"" + target_ + "\": " + std::strerror(errno), true);
    file_ = ::fdopen(fd, "wb");
    if (!file_) {
      ::close(fd);
      std::remove(path_.c_str());
      throw FtpFailure("Cannot create local file \"" + target_ + "\"", true);
    }
    std::setvbuf(file_, nullptr, _IOFBF, kDownloadBlock);
  }
  ~PartFile() {
    if (file_) std::fclose(file_);
    if (!committed_) std::remove(path_.c_str());
  }
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  void Write(const char* data, size_t size) {
    if (std::fwrite(data, 1, size, file_) != size)
      throw FtpFailure("Cannot write local file \"" + target_ + "\": " + std::strerror(errno), false);
  }
  void Commit() {
    bool written = std::fflush(file_) == 0 && !std::ferror(file_);
    written = std::fclose(file_) == 0 && written;
    file_ = nullptr;
    if (!written) throw FtpFailure("Cannot write local file \"" + target_ + "\": " + std::strerror(errno), true);
    if (std::rename(path_.c_str(), target_.c_str()) != 0)
      throw FtpFailure("Cannot replace local file \"" + target_ + "\": " + std::strerror(errno), true);
    committed_ = true;
  }

 private:
  std::string target_;
  std::string path_;
  std::FILE* file_ = nullptr;
  bool committed_ = false;
};

struct Outcome {
  bool Done = false;
  std::exception_ptr Error;
};

// Marks the io_context as running on this thread, also when an exception leaves.
class LoopScope {
 public:
  explicit LoopScope(bool& inLoop) : inLoop_(inLoop) { inLoop_ = true; }
  ~LoopScope() { inLoop_ = false; }
  LoopScope(const LoopScope&) = delete;
  LoopScope& operator=(const LoopScope&) = delete;

 private:
  bool& inLoop_;
};

// One command and its replies, bounded in time and in size.
struct Exchange {
  std::string What;      // "The reply to TEST REPORT2", for messages
  bool Running = false;  // the clock runs; it stands while a data connection moves
  Clock::time_point Start{};
  size_t Lines = 0;
  uint64_t Bytes = 0;
  bool PastLimit = false;
};

// The data connection of the running transfer.
struct TransferWatch {
  bool Active = false;
  bool Upload = false;
  bool AllWritten = false;  // an upload handed its last byte to the socket
  std::string Name;         // the remote file, for messages
  uint64_t Written = 0;     // an upload's bytes handed to the socket
  uint64_t Moved = 0;       // bytes the server took (upload) or we received (download)
  Clock::time_point WindowStart{};
  uint64_t WindowMoved = 0;
};

struct TransferRequest {
  TransferRequest(std::string command, std::string name, bool upload, std::string localPath, uint64_t maxBytes)
      : Command(std::move(command)),
        Name(std::move(name)),
        Upload(upload),
        LocalPath(std::move(localPath)),
        MaxBytes(maxBytes) {}

  std::string Command;  // "STOR name"
  std::string Name;     // the remote file as messages show it
  bool Upload = false;
  std::string LocalPath;
  uint64_t MaxBytes = 0;  // of a download; 0: no limit
  uint64_t Offset = 0;    // of an upload: REST before the command; 0: none
  // Of a download: takes the bytes instead of a local file; false stops it.
  std::function<bool(std::string_view)> Sink;
  // Of a continued upload: how it ended.
  ContinueResult* Continued = nullptr;
};

// The local file of an upload, positioned at offset.
FilePtr OpenSource(const std::string& path, uint64_t offset) {
  FilePtr source(std::fopen(path.c_str(), "rb"));
  if (!source) throw FtpFailure("Cannot open local file \"" + path + "\": " + std::strerror(errno), true);
  struct stat info {};
  if (::fstat(::fileno(source.get()), &info) != 0 || !S_ISREG(info.st_mode))
    throw FtpFailure("Not a file: \"" + path + "\"", true);
  if (offset > static_cast<uint64_t>(info.st_size))
    throw FtpFailure("Cannot continue \"" + path + "\" from byte " + std::to_string(offset) + ": it has only " +
                         std::to_string(info.st_size) + " bytes",
                     true);
  if (offset != 0 && ::fseeko(source.get(), static_cast<off_t>(offset), SEEK_SET) != 0)
    throw FtpFailure("Cannot read local file \"" + path + "\": " + std::strerror(errno), true);
  std::setvbuf(source.get(), nullptr, _IOFBF, kDownloadBlock);
  return source;
}

// Fills the block with as many chunks as it holds, in one read that goes
// straight into it past the stream's buffer; atEnd once the file is exhausted.
size_t FillBlock(std::FILE* source, char* block, size_t blockSize, size_t chunk, bool& atEnd) {
  const size_t wanted = blockSize / chunk * chunk;
  const size_t filled = std::fread(block, 1, wanted, source);
  if (filled < wanted) atEnd = true;
  return filled;
}

}  // namespace

class AsioFtpClient::Impl {
 public:
  explicit Impl(AsioFtpClient& owner) : owner_(owner) {}
  ~Impl() {
    AbortBy("Aborted");
    io_.restart();
    io_.poll();  // lets pending operations unwind (their part files go)
  }

  bool RunSync(asio::awaitable<void> flow);
  void StartAsync(asio::awaitable<void> flow);
  void Poll();
  void WaitAsync();
  void Abort();
  // Only a store to a lock-free atomic: safe in a signal handler.
  void RequestAbort() { abortRequested_.store(true, std::memory_order_relaxed); }

  asio::awaitable<void> ConnectFlow();
  asio::awaitable<void> QuoteFlow(std::string command);
  asio::awaitable<void> SizeFlow(std::string remote, SizeResult& result, uint64_t& size);
  asio::awaitable<void> FeaturesFlow(FtpFeatures& features);
  asio::awaitable<void> HashFlow(std::string remote, std::string algorithm, DigestResult& result, FtpHash& hash);
  asio::awaitable<void> XcrcFlow(std::string remote, DigestResult& result, uint32_t& crc);
  asio::awaitable<void> TransferFlow(TransferRequest request);
  asio::awaitable<void> QuitFlow();

  bool Connected() const { return control_.is_open(); }
  bool Encrypted() const { return encrypted_; }
  bool TlsRefused() const { return tlsRefused_; }
  const FtpPeerCertificate& PeerCertificate() const { return certificate_; }
  bool AsyncRunning() const { return asyncRunning_; }
  ReplyVolume Volume() const { return {exchange_.Lines, exchange_.Bytes, exchange_.PastLimit}; }

  std::string lastResponse_;
  std::string errorMessage_;
  FtpRefusal refusal_ = FtpRefusal::None;

 private:
  asio::awaitable<void> Send(std::string line);
  asio::awaitable<FtpReply> ReadReply();
  asio::awaitable<FtpReply> ReadFinalReply();
  asio::awaitable<void> OpenControl(const FtpHostPort& address);
  asio::awaitable<void> Login();
  asio::awaitable<void> OpenPassive();
  asio::awaitable<void> OpenActive();
  asio::awaitable<void> AcceptData();
  asio::awaitable<void> AskFeatures();
  asio::awaitable<void> SendFile(std::FILE* source);
  asio::awaitable<void> ReceiveFile(PartFile* target, const TransferRequest& request);
  asio::awaitable<void> CutOffDownload(const TransferRequest& request, const std::string& why);
  asio::awaitable<void> StartTls();
  asio::awaitable<void> SecureData(bool accept);
  asio::awaitable<void> AwaitSideStep(std::shared_ptr<SideStep> step);
  asio::awaitable<void> WriteControl(const std::string& bytes, std::error_code& ec);
  asio::awaitable<size_t> ReadControl(std::error_code& ec);
  asio::awaitable<size_t> WriteData(const char* bytes, size_t size, std::error_code& ec);
  asio::awaitable<size_t> ReadData(std::vector<char>& block, std::error_code& ec);
  void EndDataTls();
  void SetUpTlsContext();
  FtpPeerCertificate CheckCertificate(SSL* ssl);
  static int NewSession(SSL* ssl, SSL_SESSION* session);

  void RunUntil(const std::function<bool()>& done);
  void BeginOperation();
  bool TakeAbortRequest();
  bool Conclude(std::exception_ptr error, std::string* message);
  void CheckTime();
  void WatchTransfer(Clock::time_point now);
  void SampleUpload();
  void CallPump();
  void DeliverBackgroundError();
  void Stop(const std::string& why);
  void AbortBy(const std::string& why) {
    aborted_ = true;
    Stop(why);
  }
  void ThrowIfStopped() const {
    if (!stop_.empty()) throw FtpFailure(stop_, false);
  }
  [[noreturn]] void Refuse(FtpRefusal step, const std::string& message) {
    refusal_ = step;
    throw FtpFailure(message, false);
  }
  void AfterWait(const std::error_code& ec);
  void BeginExchange(std::string what);
  void ResumeExchange();
  void CountReplyBytes(size_t count);
  void CountReplyLine();
  void StartWatch(const TransferRequest& request);
  void Doing(std::string activity) { activity_ = std::move(activity); }
  void Touch() { lastActivity_ = Clock::now(); }
  void ReportProgress(uint64_t count);
  void Progress(uint64_t count) {
    ReportProgress(count);
    ThrowIfStopped();
  }
  void RequireLogin() const;
  [[noreturn]] void RefuseDigest(const FtpReply& reply, const std::string& command, DigestResult& result);
  void ResetData();
  void CloseData();
  void CloseAll();
  void SetError(const std::string& message) { errorMessage_ = Mask(message); }
  std::string Mask(const std::string& text) const { return ReplaceAll(text, owner_.PassWord, "****"); }
  void Trace(const std::string& line) {
    if (owner_.OnTrace) owner_.OnTrace(Mask(line));
  }
  // A command as traces and messages show it.
  static std::string Shown(const std::string& command) {
    if (command.size() >= 4 && strncasecmp(command.c_str(), "PASS", 4) == 0) return "PASS ****";
    return command;
  }
  size_t ChunkSize() const { return owner_.BufSize ? owner_.BufSize : kDefaultBufSize; }

  AsioFtpClient& owner_;
  asio::io_context io_{1};
  tcp::resolver resolver_{io_};
  tcp::socket control_{io_};
  tcp::socket data_{io_};
  tcp::acceptor listener_{io_};
  FtpReplyReader reader_;
  std::array<char, 16384> controlBuffer_{};
  std::unique_ptr<char[]> uploadBlock_;  // an upload's block of the local file
  size_t uploadBlockSize_ = 0;

  // TLS: one context for the client's life; a stream per connection, the data
  // one shared with the steps that may outlive a transfer (its close_notify).
  std::optional<asio::ssl::context> tls_;
  std::unique_ptr<TlsStream> controlTls_;
  std::shared_ptr<TlsStream> dataTls_;
  SessionPtr controlSession_;  // what every data connection resumes
  std::string verifyError_;    // the first fault the chain check found
  bool protectData_ = false;   // PROT P is in effect
  bool encrypted_ = false;
  bool tlsRefused_ = false;
  FtpPeerCertificate certificate_;

  std::string peer_;  // "host:port" for messages
  std::string host_;  // as the address named it: what the certificate must name
  bool loggedIn_ = false;
  std::optional<FtpFeatures> features_;             // what FEAT said on this connection
  std::vector<std::string>* replyLines_ = nullptr;  // collects every line of the next reply

  bool operationActive_ = false;
  bool asyncRunning_ = false;
  bool inLoop_ = false;
  bool aborted_ = false;  // ended by the user: Abort(), the abort flag, the pump, RequestAbort()
  std::string stop_;      // why the running operation was ended from outside its flow
  std::atomic<bool> abortRequested_{false};
  static_assert(std::atomic<bool>::is_always_lock_free);
  std::string activity_;
  std::string pumpFailure_;
  std::string pendingBackgroundError_;
  Clock::time_point lastActivity_{};
  Exchange exchange_;
  TransferWatch watch_;
  std::optional<uint64_t> lastProgress_;
};

// --- running operations

bool AsioFtpClient::Impl::RunSync(asio::awaitable<void> flow) {
  if (inLoop_) {
    SetError("Another FTP operation is still running");
    return false;
  }
  WaitAsync();
  BeginOperation();
  if (TakeAbortRequest()) {
    operationActive_ = false;
    SetError(stop_);
    return false;
  }
  auto outcome = std::make_shared<Outcome>();
  asio::co_spawn(io_, std::move(flow), [outcome](std::exception_ptr error) {
    outcome->Done = true;
    outcome->Error = error;
  });
  RunUntil([&] { return outcome->Done; });
  operationActive_ = false;
  return Conclude(outcome->Error, nullptr);
}

void AsioFtpClient::Impl::StartAsync(asio::awaitable<void> flow) {
  if (inLoop_ || asyncRunning_) {
    pendingBackgroundError_ = "Another FTP operation is still running";
    if (!inLoop_) DeliverBackgroundError();
    return;
  }
  BeginOperation();
  if (TakeAbortRequest()) {
    operationActive_ = false;  // ended by the user: no background error
    return;
  }
  asyncRunning_ = true;
  asio::co_spawn(io_, std::move(flow), [this](std::exception_ptr error) {
    asyncRunning_ = false;
    operationActive_ = false;
    std::string message;
    bool byUser = aborted_ && pumpFailure_.empty();
    if (!Conclude(error, &message) && !byUser) pendingBackgroundError_ = message;
  });
  Poll();  // sends the first command now
}

void AsioFtpClient::Impl::Poll() {
  if (inLoop_) return;
  if (asyncRunning_) {
    LoopScope scope(inLoop_);
    io_.restart();
    io_.poll();
    CheckTime();
    if (!stop_.empty()) io_.poll();  // lets the operation end now
  }
  DeliverBackgroundError();
}

void AsioFtpClient::Impl::WaitAsync() {
  if (inLoop_) return;
  if (asyncRunning_) RunUntil([this] { return !asyncRunning_; });
  DeliverBackgroundError();
}

void AsioFtpClient::Impl::Abort() {
  AbortBy("Aborted");
  if (!inLoop_) {
    // Nothing runs the io_context now: let a pending listing unwind.
    LoopScope scope(inLoop_);
    io_.restart();
    io_.poll();
  }
}

void AsioFtpClient::Impl::BeginOperation() {
  errorMessage_.clear();
  aborted_ = false;
  stop_.clear();
  pumpFailure_.clear();
  operationActive_ = true;
  exchange_ = {};
  watch_ = {};
  lastProgress_.reset();
  Touch();
}

// A pending RequestAbort() ends the running operation.
bool AsioFtpClient::Impl::TakeAbortRequest() {
  if (!abortRequested_.exchange(false)) return false;
  AbortBy("Interrupted");
  return true;
}

void AsioFtpClient::Impl::RunUntil(const std::function<bool()>& done) {
  LoopScope scope(inLoop_);
  auto lastPump = Clock::now();
  while (!done()) {
    if (io_.stopped()) io_.restart();
    io_.run_one_for(kPumpInterval);
    CheckTime();
    auto now = Clock::now();
    if (now - lastPump >= kPumpInterval) {
      lastPump = now;
      CallPump();
    }
  }
}

// Ends the running operation on an abort request, once nothing has moved for
// Timeout, when one exchange outlasts ExchangeLimit, or a transfer crawls.
void AsioFtpClient::Impl::CheckTime() {
  if (!operationActive_ || !stop_.empty()) return;
  if (TakeAbortRequest()) return;
  auto now = Clock::now();
  WatchTransfer(now);
  if (!stop_.empty()) return;
  if (now - lastActivity_ >= owner_.Timeout) {
    Stop("Connection to " + peer_ + " timed out: nothing moved within " + Duration(owner_.Timeout) + " while " +
         activity_);
  } else if (exchange_.Running && owner_.ExchangeLimit.count() > 0 && now - exchange_.Start >= owner_.ExchangeLimit) {
    Stop(exchange_.What + " from " + peer_ + " did not end within " + Duration(owner_.ExchangeLimit) +
         ", the limit for one exchange");
  }
}

// A transfer moves while its bytes move; one slower than the floor ends.
void AsioFtpClient::Impl::WatchTransfer(Clock::time_point now) {
  if (!watch_.Active) return;
  if (watch_.Upload) SampleUpload();
  if (!watch_.Active || owner_.MinRateBytesPerSec == 0 || owner_.MinRateWindow.count() <= 0) return;
  auto window = now - watch_.WindowStart;
  if (window < owner_.MinRateWindow) return;
  uint64_t moved = watch_.Moved - watch_.WindowMoved;
  double floor = static_cast<double>(owner_.MinRateBytesPerSec) * std::chrono::duration<double>(window).count();
  if (static_cast<double>(moved) < floor) {
    Stop("The transfer of " + watch_.Name + " fell below " + std::to_string(owner_.MinRateBytesPerSec) +
         " bytes/s: " + std::to_string(moved) + " bytes in " + Duration(owner_.MinRateWindow));
    return;
  }
  watch_.WindowStart = now;
  watch_.WindowMoved = watch_.Moved;
}

// An upload moves while the kernel's queue drains toward the server, after the
// last write too; its progress counts what the server took, not what we queued.
void AsioFtpClient::Impl::SampleUpload() {
  uint64_t taken = watch_.Written;
  if (auto left = UnacknowledgedBytes(data_)) taken -= std::min<uint64_t>(*left, watch_.Written);
  if (taken > watch_.Moved) {
    watch_.Moved = taken;
    Touch();
    ReportProgress(taken);
  }
  if (watch_.AllWritten && watch_.Moved >= watch_.Written) {
    watch_.Active = false;
    ResumeExchange();  // what follows is the wait for the final reply
  }
}

void AsioFtpClient::Impl::CallPump() {
  if (!owner_.Pump) return;
  try {
    owner_.Pump();
  } catch (const std::exception& error) {
    pumpFailure_ = error.what();
  } catch (...) {
    pumpFailure_ = "Unknown error while waiting";
  }
  if (!pumpFailure_.empty() && !aborted_) AbortBy(pumpFailure_);
}

bool AsioFtpClient::Impl::Conclude(std::exception_ptr error, std::string* messageOut) {
  if (!error) return true;
  std::string message;
  bool keep = false;
  try {
    std::rethrow_exception(error);
  } catch (const FtpFailure& failure) {
    message = failure.what();
    keep = failure.KeepConnection;
  } catch (const std::exception& other) {
    message = other.what();
  } catch (...) {
    message = "Unknown error";
  }
  if (!pumpFailure_.empty()) message = pumpFailure_;
  if (!keep || !stop_.empty()) CloseAll();
  SetError(message);
  if (messageOut) *messageOut = errorMessage_;
  return false;
}

void AsioFtpClient::Impl::DeliverBackgroundError() {
  if (pendingBackgroundError_.empty()) return;
  std::string message = Mask(pendingBackgroundError_);
  pendingBackgroundError_.clear();
  if (owner_.OnBgException) owner_.OnBgException(message);
}

// Ends the running operation from outside its flow: the flow's next wait throws why.
void AsioFtpClient::Impl::Stop(const std::string& why) {
  if (stop_.empty()) stop_ = why;
  CloseAll();
}

// Every await ends here: a stop wins over what the socket said.
void AsioFtpClient::Impl::AfterWait(const std::error_code& ec) {
  ThrowIfStopped();
  if (TlsEnded(ec)) throw FtpFailure(peer_ + " closed the connection while " + activity_, false);
  if (ec) throw FtpFailure("Error while " + activity_ + " (" + peer_ + "): " + ec.message(), false);
  Touch();
}

// A reset, not an orderly close: the server must not take a cut-off upload
// for a complete one.
void AsioFtpClient::Impl::ResetData() {
  std::error_code ignored;
  if (!data_.is_open()) return;
  data_.set_option(asio::socket_base::linger(true, 0), ignored);
  data_.close(ignored);
}

void AsioFtpClient::Impl::CloseData() {
  std::error_code ignored;
  data_.close(ignored);
  listener_.close(ignored);
}

// The data connection's stream goes with its connection; a step still under
// way on it (a close_notify) holds it until it ends.
void AsioFtpClient::Impl::EndDataTls() { dataTls_.reset(); }

void AsioFtpClient::Impl::CloseAll() {
  std::error_code ignored;
  resolver_.cancel();
  ResetData();
  listener_.close(ignored);
  control_.close(ignored);
  reader_.Reset();
  loggedIn_ = false;
  protectData_ = false;
  features_.reset();
}

void AsioFtpClient::Impl::RequireLogin() const {
  if (!control_.is_open() || !loggedIn_) throw FtpFailure("Not connected", true);
}

// Reports count once it grew; the abort flag ends the operation.
void AsioFtpClient::Impl::ReportProgress(uint64_t count) {
  if (lastProgress_ && count <= *lastProgress_) return;
  lastProgress_ = count;
  if (!owner_.OnProgress64) return;
  bool abort = false;
  // It also runs from the wait loop while an upload drains: an error raised in
  // it ends the operation, as one raised in the pump does.
  try {
    owner_.OnProgress64(count, abort);
  } catch (const std::exception& error) {
    Stop(error.what());
  } catch (...) {
    Stop("Unknown error in the progress event");
  }
  if (abort && stop_.empty()) AbortBy("Transfer aborted");
}

// --- the control connection

void AsioFtpClient::Impl::BeginExchange(std::string what) {
  exchange_ = {};
  exchange_.What = std::move(what);
  ResumeExchange();
}

void AsioFtpClient::Impl::ResumeExchange() {
  exchange_.Running = true;
  exchange_.Start = Clock::now();
}

void AsioFtpClient::Impl::CountReplyBytes(size_t count) {
  exchange_.Bytes += count;
  if (exchange_.Bytes <= kMaxReplyBytes) return;
  exchange_.PastLimit = true;
  throw FtpFailure(exchange_.What + " from " + peer_ + " passed " + std::to_string(kMaxReplyBytes) +
                       " bytes, the limit for one command",
                   false);
}

void AsioFtpClient::Impl::CountReplyLine() {
  if (++exchange_.Lines <= kMaxReplyLines) return;
  exchange_.PastLimit = true;
  throw FtpFailure(exchange_.What + " from " + peer_ + " passed " + std::to_string(kMaxReplyLines) +
                       " lines, the limit for one command",
                   false);
}

asio::awaitable<void> AsioFtpClient::Impl::Send(std::string line) {
  std::string shown = Shown(line);
  Trace("> " + shown);
  Doing("sending " + shown);
  BeginExchange("The reply to " + shown);
  line += "\r\n";
  std::error_code ec;
  co_await WriteControl(line, ec);
  AfterWait(ec);
  Doing("waiting for the reply to " + shown);
}

// The next reply; OnResponse runs for each of its lines as it arrives.
asio::awaitable<FtpReply> AsioFtpClient::Impl::ReadReply() {
  for (;;) {
    while (auto line = reader_.Next()) {
      CountReplyLine();
      lastResponse_ = std::move(line->Text);
      if (replyLines_) replyLines_->push_back(lastResponse_);
      Trace("< " + lastResponse_);
      if (owner_.OnResponse) owner_.OnResponse();
      AfterWait({});  // an event may have aborted
      if (line->Reply) {
        if (line->Reply->Code == 0) throw FtpFailure("Unexpected line from " + peer_ + ": " + line->Reply->Text, false);
        co_return std::move(*line->Reply);
      }
    }
    std::error_code ec;
    size_t received = co_await ReadControl(ec);
    AfterWait(ec);
    CountReplyBytes(received);
    reader_.Feed(std::string_view(controlBuffer_.data(), received));
  }
}

asio::awaitable<FtpReply> AsioFtpClient::Impl::ReadFinalReply() {
  FtpReply reply = co_await ReadReply();
  while (reply.Preliminary()) reply = co_await ReadReply();
  exchange_.Running = false;
  co_return reply;
}

asio::awaitable<void> AsioFtpClient::Impl::ConnectFlow() {
  CloseAll();           // a connection still open is replaced
  controlTls_.reset();  // nothing waits on it now: the flow that used it ended
  controlSession_.reset();
  encrypted_ = false;
  tlsRefused_ = false;
  certificate_ = {};
  lastResponse_.clear();
  refusal_ = FtpRefusal::None;
  std::string why;
  auto address = ParseFtpHostName(owner_.HostName, &why);
  if (!address) throw FtpFailure(why, false);
  peer_ = FormatFtpHostPort(*address);
  host_ = address->Host;
  // An empty user name goes out as it is: whether it is one is the server's call.
  RequireOneLine(owner_.UserName, "user name");
  RequireOneLine(owner_.PassWord, "password");
  co_await OpenControl(*address);
  co_await Login();
  loggedIn_ = true;
}

asio::awaitable<void> AsioFtpClient::Impl::OpenControl(const FtpHostPort& address) {
  std::error_code ec;
  std::vector<tcp::endpoint> endpoints;
  auto literal = asio::ip::make_address(address.Host, ec);
  if (!ec) {
    endpoints.emplace_back(literal, address.Port);
  } else {
    Doing("looking up " + address.Host);
    auto results = co_await resolver_.async_resolve(address.Host, std::to_string(address.Port), Redirect(ec));
    if (ec && stop_.empty()) throw FtpFailure("Cannot find host " + address.Host + ": " + ec.message(), false);
    AfterWait({});
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  }
  Doing("connecting");
  co_await asio::async_connect(control_, endpoints, Redirect(ec));
  if (ec && stop_.empty()) throw FtpFailure("Connecting to " + peer_ + " failed: " + ec.message(), false);
  AfterWait({});
  control_.set_option(tcp::no_delay(true), ec);
}

asio::awaitable<void> AsioFtpClient::Impl::Login() {
  Doing("waiting for the greeting");
  BeginExchange("The greeting");
  FtpReply reply = co_await ReadFinalReply();
  if (reply.Code != 220) Refuse(FtpRefusal::Session, peer_ + " refused the session: " + reply.Text);
  if (owner_.Tls != FtpTls::Off) co_await StartTls();
  co_await Send("USER " + owner_.UserName);
  reply = co_await ReadFinalReply();
  if (reply.Code == 331) {
    co_await Send("PASS " + owner_.PassWord);
    reply = co_await ReadFinalReply();
  }
  if (reply.Code != 230 && reply.Code != 202) Refuse(FtpRefusal::Login, "Login refused: " + reply.Text);
  co_await Send("TYPE I");
  reply = co_await ReadFinalReply();
  if (reply.Code / 100 != 2) Refuse(FtpRefusal::BinaryMode, "Binary mode refused: " + reply.Text);
}

// --- TLS

namespace {

int ContextIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

}  // namespace

void AsioFtpClient::Impl::SetUpTlsContext() {
  if (tls_) return;
  tls_.emplace(asio::ssl::context::tls_client);
  SSL_CTX* context = tls_->native_handle();
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  tls_->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_compression);
  std::error_code ignored;
  // Without a trust store only a certificate OnCertificate takes passes.
  tls_->set_default_verify_paths(ignored);
  // Sessions are handed to NewSession as they come: under TLS 1.3 only after
  // the handshake, with the first reply read inside TLS.
  SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(context, &Impl::NewSession);
  SSL_CTX_set_ex_data(context, ContextIndex(), this);
}

// Keeps the control connection's latest session for the data connections.
int AsioFtpClient::Impl::NewSession(SSL* ssl, SSL_SESSION* session) {
  auto* self = static_cast<Impl*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), ContextIndex()));
  if (!self || !self->controlTls_ || self->controlTls_->native_handle() != ssl) return 0;
  self->controlSession_.reset(session);
  return 1;  // ours now
}

FtpPeerCertificate AsioFtpClient::Impl::CheckCertificate(SSL* ssl) {
  FtpPeerCertificate result;
  X509* peer = SSL_get1_peer_certificate(ssl);
  result.Sha256 = Sha256Fingerprint(peer);
  X509_free(peer);
  const long verified = SSL_get_verify_result(ssl);
  result.Verified = !result.Sha256.empty() && verified == X509_V_OK && verifyError_.empty();
  if (!result.Verified)
    result.VerifyError = result.Sha256.empty()   ? "no certificate"
                         : !verifyError_.empty() ? verifyError_
                                                 : X509_verify_cert_error_string(verified);
  return result;
}

// AUTH TLS, the handshake and the server's certificate, then PBSZ and PROT:
// all before USER, so nothing of the login crosses in the clear.
asio::awaitable<void> AsioFtpClient::Impl::StartTls() {
  co_await Send("AUTH TLS");
  FtpReply reply = co_await ReadFinalReply();
  if (reply.Code != 234) {
    if (owner_.Tls == FtpTls::Auto && reply.Code / 100 == 5) {
      tlsRefused_ = true;
      co_return;
    }
    Refuse(FtpRefusal::Tls, peer_ + " refused TLS: " + reply.Text);
  }
  // A line behind the 234 came in the clear: whoever put it there may be
  // between us and the server.
  if (reader_.Pending()) Refuse(FtpRefusal::Tls, peer_ + " sent clear text behind its consent to TLS");
  SetUpTlsContext();
  controlTls_ = std::make_unique<TlsStream>(control_, *tls_);
  SSL* ssl = controlTls_->native_handle();
  std::error_code ec;
  asio::ip::make_address(host_, ec);
  if (!ec) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host_.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl, host_.c_str());
    SSL_set1_host(ssl, host_.c_str());
  }
  // The chain check only notes what it found: a self-signed certificate is
  // OnCertificate's call.
  verifyError_.clear();
  controlTls_->set_verify_mode(asio::ssl::verify_peer);
  controlTls_->set_verify_callback([this](bool preverified, asio::ssl::verify_context& context) {
    if (!preverified && verifyError_.empty())
      verifyError_ = X509_verify_cert_error_string(X509_STORE_CTX_get_error(context.native_handle()));
    return true;
  });
  Doing("the TLS handshake");
  co_await controlTls_->async_handshake(asio::ssl::stream_base::client, Redirect(ec));
  ThrowIfStopped();
  if (ec) Refuse(FtpRefusal::Tls, "The TLS handshake with " + peer_ + " failed: " + ec.message());
  Touch();
  certificate_ = CheckCertificate(ssl);
  std::string why;
  const bool taken = owner_.OnCertificate ? owner_.OnCertificate(certificate_, why) : certificate_.Verified;
  if (!taken)
    Refuse(FtpRefusal::Certificate,
           why.empty() ? "The certificate of " + peer_ + " is not trusted: " + certificate_.VerifyError : why);
  encrypted_ = true;
  co_await Send("PBSZ 0");
  reply = co_await ReadFinalReply();
  if (reply.Code / 100 != 2) Refuse(FtpRefusal::Tls, "PBSZ 0 refused: " + reply.Text);
  co_await Send("PROT P");
  reply = co_await ReadFinalReply();
  if (reply.Code / 100 != 2) Refuse(FtpRefusal::Tls, "PROT P refused: " + reply.Text);
  protectData_ = true;
}

// The data connection's TLS, beside the wait for the reply to the transfer
// command: servers start their side before or after that reply. It resumes
// the control connection's session and must show the same certificate.
asio::awaitable<void> AsioFtpClient::Impl::SecureData(bool accept) {
  if (accept) co_await AcceptData();
  auto stream = std::make_shared<TlsStream>(data_, *tls_);
  if (controlSession_) {
    // A copy for each: OpenSSL marks a TLS 1.3 session used once as spent.
    SessionPtr copy(SSL_SESSION_dup(controlSession_.get()));
    SSL_set_session(stream->native_handle(), copy ? copy.get() : controlSession_.get());
  }
  stream->set_verify_mode(asio::ssl::verify_none);  // the certificate is compared below
  dataTls_ = stream;
  Doing("the TLS handshake of the data connection");
  std::error_code ec;
  co_await stream->async_handshake(asio::ssl::stream_base::client, Redirect(ec));
  ThrowIfStopped();
  if (ec)
    throw FtpFailure("The TLS handshake of the data connection with " + peer_ + " failed: " + ec.message(), false);
  Touch();
  X509* peer = SSL_get1_peer_certificate(stream->native_handle());
  const std::string fingerprint = Sha256Fingerprint(peer);
  X509_free(peer);
  if (fingerprint != certificate_.Sha256)
    throw FtpFailure("The data connection from " + peer_ + " showed another certificate", false);
}

asio::awaitable<void> AsioFtpClient::Impl::AwaitSideStep(std::shared_ptr<SideStep> step) {
  while (!step->Done) {
    std::error_code ec;
    co_await step->Signal.async_wait(Redirect(ec));
  }
  ThrowIfStopped();
  if (step->Error) std::rethrow_exception(step->Error);
}

asio::awaitable<void> AsioFtpClient::Impl::WriteControl(const std::string& bytes, std::error_code& ec) {
  if (controlTls_)
    co_await asio::async_write(*controlTls_, asio::buffer(bytes), Redirect(ec));
  else
    co_await asio::async_write(control_, asio::buffer(bytes), Redirect(ec));
}

asio::awaitable<size_t> AsioFtpClient::Impl::ReadControl(std::error_code& ec) {
  if (controlTls_) co_return co_await controlTls_->async_read_some(asio::buffer(controlBuffer_), Redirect(ec));
  co_return co_await control_.async_read_some(asio::buffer(controlBuffer_), Redirect(ec));
}

asio::awaitable<size_t> AsioFtpClient::Impl::WriteData(const char* bytes, size_t size, std::error_code& ec) {
  if (auto stream = dataTls_) co_return co_await stream->async_write_some(asio::buffer(bytes, size), Redirect(ec));
  co_return co_await data_.async_write_some(asio::buffer(bytes, size), Redirect(ec));
}

asio::awaitable<size_t> AsioFtpClient::Impl::ReadData(std::vector<char>& block, std::error_code& ec) {
  if (auto stream = dataTls_) co_return co_await stream->async_read_some(asio::buffer(block), Redirect(ec));
  co_return co_await data_.async_read_some(asio::buffer(block), Redirect(ec));
}

asio::awaitable<void> AsioFtpClient::Impl::QuoteFlow(std::string command) {
  RequireLogin();
  if (command.empty()) throw FtpFailure("No command given", true);
  RequireOneLine(command, "command");
  co_await Send(command);
  FtpReply reply = co_await ReadFinalReply();
  if (!reply.Positive()) throw FtpFailure(Shown(command) + " failed: " + reply.Text, true);
}

asio::awaitable<void> AsioFtpClient::Impl::SizeFlow(std::string remote, SizeResult& result, uint64_t& size) {
  result = SizeResult::Failed;
  RequireLogin();
  RequireOneLine(remote, "remote file name");
  co_await Send("SIZE " + remote);
  FtpReply reply = co_await ReadFinalReply();
  // From here on the server answered in full: the connection is in step.
  if (reply.Code == 213) {
    if (auto parsed = ParseSizeReply(reply.Text)) {
      size = *parsed;
      result = SizeResult::Known;
      co_return;
    }
    result = SizeResult::Unconfirmed;
    throw FtpFailure("Unreadable SIZE reply: " + reply.Text, true);
  }
  if (reply.Code == 500 || reply.Code == 502 || reply.Code == 504) {
    result = SizeResult::Unsupported;
    throw FtpFailure(peer_ + " does not know SIZE: " + reply.Text, true);
  }
  result = reply.Code == 550 ? SizeResult::Missing : SizeResult::Unconfirmed;
  throw FtpFailure("SIZE " + remote + " failed: " + reply.Text, true);
}

asio::awaitable<void> AsioFtpClient::Impl::FeaturesFlow(FtpFeatures& features) {
  RequireLogin();
  if (!features_) co_await AskFeatures();
  features = *features_;
}

// FEAT once per connection; a server that does not know it offers nothing.
asio::awaitable<void> AsioFtpClient::Impl::AskFeatures() {
  std::vector<std::string> lines;
  co_await Send("FEAT");
  replyLines_ = &lines;
  FtpReply reply;
  try {
    reply = co_await ReadFinalReply();
  } catch (...) {
    replyLines_ = nullptr;
    throw;
  }
  replyLines_ = nullptr;
  if (reply.Code == 211) {
    // A preliminary reply before it would not belong to the list.
    while (!lines.empty() && lines.front().compare(0, 3, "211") != 0) lines.erase(lines.begin());
    features_ = ParseFeatReply(lines);
  } else if (reply.Code == 500 || reply.Code == 502) {
    features_ = FtpFeatures{};
  } else {
    throw FtpFailure("FEAT failed: " + reply.Text, true);
  }
}

// A HASH or XCRC the server did not answer with a digest: a command it does
// not know (or an algorithm, 501) is NotOffered, 550 a missing file.
void AsioFtpClient::Impl::RefuseDigest(const FtpReply& reply, const std::string& command, DigestResult& result) {
  if (reply.Code == 500 || reply.Code == 501 || reply.Code == 502 || reply.Code == 504)
    result = DigestResult::NotOffered;
  else if (reply.Code == 550)
    result = DigestResult::Missing;
  throw FtpFailure(command + " failed: " + reply.Text, true);
}

asio::awaitable<void> AsioFtpClient::Impl::HashFlow(std::string remote, std::string algorithm, DigestResult& result,
                                                    FtpHash& hash) {
  result = DigestResult::Failed;
  RequireLogin();
  RequireOneLine(remote, "remote file name");
  RequireOneLine(algorithm, "hash algorithm");
  if (!features_) co_await AskFeatures();
  if (!features_->OffersHash(algorithm)) {
    result = DigestResult::NotOffered;
    throw FtpFailure(peer_ + " does not offer HASH with " + algorithm, true);
  }
  if (strcasecmp(features_->HashSelected.c_str(), algorithm.c_str()) != 0) {
    co_await Send("OPTS HASH " + algorithm);
    FtpReply reply = co_await ReadFinalReply();
    if (reply.Code != 200) {
      result = DigestResult::NotOffered;
      throw FtpFailure(peer_ + " refused HASH with " + algorithm + ": " + reply.Text, true);
    }
    for (const auto& offered : features_->HashAlgorithms)
      if (strcasecmp(offered.c_str(), algorithm.c_str()) == 0) features_->HashSelected = offered;
  }
  co_await Send("HASH " + remote);
  FtpReply reply = co_await ReadFinalReply();
  if (reply.Code == 213) {
    auto parsed = ParseHashReply(reply.Text);
    if (!parsed || strcasecmp(parsed->Algorithm.c_str(), algorithm.c_str()) != 0 || parsed->Start != 0)
      throw FtpFailure("Unreadable HASH reply: " + reply.Text, true);
    hash = *parsed;
    result = DigestResult::Known;
    co_return;
  }
  RefuseDigest(reply, "HASH " + remote, result);
}

asio::awaitable<void> AsioFtpClient::Impl::XcrcFlow(std::string remote, DigestResult& result, uint32_t& crc) {
  result = DigestResult::Failed;
  RequireLogin();
  RequireOneLine(remote, "remote file name");
  if (!features_) co_await AskFeatures();
  if (!features_->Xcrc) {
    result = DigestResult::NotOffered;
    throw FtpFailure(peer_ + " does not offer XCRC", true);
  }
  co_await Send("XCRC " + remote);
  FtpReply reply = co_await ReadFinalReply();
  if (reply.Code == 250) {
    auto parsed = ParseXcrcReply(reply.Text);
    if (!parsed) throw FtpFailure("Unreadable XCRC reply: " + reply.Text, true);
    crc = *parsed;
    result = DigestResult::Known;
    co_return;
  }
  RefuseDigest(reply, "XCRC " + remote, result);
}

asio::awaitable<void> AsioFtpClient::Impl::QuitFlow() {
  if (!control_.is_open()) throw FtpFailure("Not connected", true);
  co_await Send("QUIT");
  FtpReply reply = co_await ReadFinalReply();
  CloseAll();
  if (reply.Code / 100 != 2) throw FtpFailure("QUIT failed: " + reply.Text, false);
}

// --- transfers

asio::awaitable<void> AsioFtpClient::Impl::TransferFlow(TransferRequest request) {
  RequireLogin();
  RequireOneLine(request.Command, "remote file name");
  if (request.LocalPath.empty() && !request.Sink) throw FtpFailure("No local file name given", true);
  FilePtr source;
  std::optional<PartFile> target;
  if (request.Upload)
    source = OpenSource(request.LocalPath, request.Offset);
  else if (!request.Sink)
    target.emplace(request.LocalPath);

  CloseData();
  EndDataTls();
  if (owner_.Passive)
    co_await OpenPassive();
  else
    co_await OpenActive();
  if (request.Offset != 0) {
    std::string rest = "REST " + std::to_string(request.Offset);
    co_await Send(rest);
    FtpReply reply = co_await ReadFinalReply();
    if (reply.Code != 350) {
      CloseData();
      if (request.Continued) *request.Continued = ContinueResult::RestRefused;
      throw FtpFailure(rest + " refused: " + reply.Text, true);
    }
  }
  co_await Send(request.Command);
  std::shared_ptr<SideStep> secured;
  if (protectData_) {
    secured = std::make_shared<SideStep>(io_);
    asio::co_spawn(io_, SecureData(!owner_.Passive), [secured](std::exception_ptr error) {
      secured->Done = true;
      secured->Error = error;
      secured->Signal.cancel();
    });
  }
  FtpReply reply = co_await ReadReply();
  if (!reply.Preliminary()) {
    CloseData();  // ends the data connection's TLS step too
    bool refused = reply.Code >= 400;
    if (refused && request.Offset != 0 && request.Continued) *request.Continued = ContinueResult::StoreRefusedAfterRest;
    throw FtpFailure(request.Command + " failed: " + reply.Text, refused);
  }
  if (secured)
    co_await AwaitSideStep(secured);
  else if (!owner_.Passive)
    co_await AcceptData();
  StartWatch(request);
  if (source)
    co_await SendFile(source.get());
  else
    co_await ReceiveFile(target ? &*target : nullptr, request);

  Doing("waiting for the end of " + request.Command);
  if (!watch_.Active) ResumeExchange();  // an upload still draining resumes it once drained
  reply = co_await ReadFinalReply();
  watch_.Active = false;
  CloseData();
  if (reply.Code / 100 != 2) throw FtpFailure(request.Command + " failed: " + reply.Text, true);
  if (source) Progress(watch_.Written);  // the server confirmed every byte
  if (target) target->Commit();
  if (request.Continued) *request.Continued = ContinueResult::Sent;
}

// The data connection moves: the exchange's clock stands, the watch runs.
void AsioFtpClient::Impl::StartWatch(const TransferRequest& request) {
  exchange_.Running = false;
  watch_ = {};
  watch_.Active = true;
  watch_.Upload = request.Upload;
  watch_.Name = request.Name;
  watch_.WindowStart = Clock::now();
  lastProgress_.reset();
}

asio::awaitable<void> AsioFtpClient::Impl::OpenPassive() {
  std::error_code ec;
  asio::ip::address peer = control_.remote_endpoint(ec).address();
  AfterWait(ec);
  uint16_t port = 0;
  // EPSV only where PASV cannot name the address: PASV is what every IPv4
  // server knows.
  if (peer.is_v6()) {
    co_await Send("EPSV");
    FtpReply reply = co_await ReadFinalReply();
    if (reply.Code != 229) throw FtpFailure("Passive mode refused: " + reply.Text, true);
    auto parsed = ParseEpsvReply(reply.Text);
    if (!parsed) throw FtpFailure("Unreadable EPSV reply: " + reply.Text, true);
    port = *parsed;
  } else {
    co_await Send("PASV");
    FtpReply reply = co_await ReadFinalReply();
    auto parsed = reply.Code == 227 ? ParsePasvReply(reply.Text) : std::nullopt;
    if (!parsed) throw FtpFailure("Passive mode refused: " + reply.Text, true);
    // The address in the reply is not used: a server behind NAT names one we
    // cannot reach, and a hostile one could point us anywhere.
    port = parsed->Port;
  }
  Doing("opening the data connection");
  co_await data_.async_connect(tcp::endpoint(peer, port), Redirect(ec));
  AfterWait(ec);
}

asio::awaitable<void> AsioFtpClient::Impl::OpenActive() {
  std::error_code ec;
  asio::ip::address local = control_.local_endpoint(ec).address();
  AfterWait(ec);
  listener_.open(local.is_v4() ? tcp::v4() : tcp::v6(), ec);
  if (!ec) listener_.bind(tcp::endpoint(local, 0), ec);
  if (!ec) listener_.listen(1, ec);
  if (ec) throw FtpFailure("Cannot listen for the data connection: " + ec.message(), true);
  uint16_t port = listener_.local_endpoint().port();
  std::string command;
  if (local.is_v4()) {
    auto bytes = local.to_v4().to_bytes();
    command = "PORT " + std::to_string(bytes[0]) + "," + std::to_string(bytes[1]) + "," + std::to_string(bytes[2]) +
              "," + std::to_string(bytes[3]) + "," + std::to_string(port >> 8) + "," + std::to_string(port & 0xff);
  } else {
    command = "EPRT |2|" + local.to_string() + "|" + std::to_string(port) + "|";
  }
  co_await Send(command);
  FtpReply reply = co_await ReadFinalReply();
  if (reply.Code / 100 != 2) {
    listener_.close(ec);
    throw FtpFailure("Active mode refused: " + reply.Text, true);
  }
}

asio::awaitable<void> AsioFtpClient::Impl::AcceptData() {
  std::error_code ec;
  asio::ip::address peer = control_.remote_endpoint(ec).address();
  AfterWait(ec);
  Doing("waiting for the data connection from " + peer_);
  for (;;) {
    tcp::socket incoming(io_);
    co_await listener_.async_accept(incoming, Redirect(ec));
    AfterWait(ec);
    if (incoming.remote_endpoint(ec).address() == peer && !ec) {
      data_ = std::move(incoming);
      break;
    }
    // Only the server we talk to may connect; anyone else is turned away.
    incoming.close(ec);
  }
  listener_.close(ec);
}

asio::awaitable<void> AsioFtpClient::Impl::SendFile(std::FILE* source) {
  std::error_code ec;
  // Where the queue cannot be watched, a small one keeps its drain at a slow
  // link's pace within Timeout.
  if (!UnacknowledgedBytes(data_)) data_.set_option(asio::socket_base::send_buffer_size(kFallbackSendBuffer), ec);
  const size_t chunk = ChunkSize();
  const size_t blockSize = std::max(kUploadBlock, chunk);
  // Kept for the client's next upload, and filled before it is read: no need to clear it.
  if (uploadBlockSize_ < blockSize) {
    uploadBlock_.reset(new char[blockSize]);
    uploadBlockSize_ = blockSize;
  }
  char* const block = uploadBlock_.get();
  for (bool atEnd = false; !atEnd;) {
    size_t filled = FillBlock(source, block, blockSize, chunk, atEnd);
    if (std::ferror(source)) {
      CloseAll();  // the reset tells the server the file is not complete
      throw FtpFailure("Cannot read local file: " + std::string(std::strerror(errno)), false);
    }
    Doing("sending data");
    for (size_t done = 0; done < filled;) {
      size_t wrote = co_await WriteData(block + done, filled - done, ec);
      AfterWait(ec);
      done += wrote;
      watch_.Written += wrote;
      SampleUpload();
      Progress(watch_.Moved);
    }
  }
  if (watch_.Written == 0) Progress(0);
  // The data socket stays open until the final reply: its queue still drains.
  if (auto stream = dataTls_) {
    // close_notify tells the server the file is complete; its own is not
    // waited for, the final reply decides. Once it came, the end of the
    // stream follows as without TLS: some servers hold the final reply
    // until they read it.
    stream->async_shutdown([stream](std::error_code ec) {
      if (!ec) stream->next_layer().shutdown(tcp::socket::shutdown_send, ec);
    });
  } else {
    data_.shutdown(tcp::socket::shutdown_send, ec);
  }
  watch_.AllWritten = true;
  SampleUpload();
}

asio::awaitable<void> AsioFtpClient::Impl::ReceiveFile(PartFile* target, const TransferRequest& request) {
  std::vector<char> block(std::max(kDownloadBlock, ChunkSize()));
  Doing("receiving data");
  for (;;) {
    std::error_code ec;
    size_t got = co_await ReadData(block, ec);
    if (TlsEnded(ec) && stop_.empty()) {
      if (ec == asio::error::eof && dataTls_) {
        // The server's close_notify came: ours answers it.
        std::error_code ignored;
        co_await dataTls_->async_shutdown(Redirect(ignored));
        ThrowIfStopped();
      }
      break;
    }
    AfterWait(ec);
    if (request.MaxBytes != 0 && watch_.Moved + got > request.MaxBytes)
      co_await CutOffDownload(request, request.Name + " is larger than " + std::to_string(request.MaxBytes) + " bytes");
    if (target)
      target->Write(block.data(), got);
    else if (!request.Sink(std::string_view(block.data(), got)))
      co_await CutOffDownload(request, "Reading " + request.Name + " was stopped");
    watch_.Moved += got;
    Progress(watch_.Moved);
  }
  if (watch_.Moved == 0) Progress(0);
  watch_.Active = false;
  CloseData();
}

// Resets the data connection and reads the server's reply to that, so the
// control connection stays in step; the download fails with message either way.
asio::awaitable<void> AsioFtpClient::Impl::CutOffDownload(const TransferRequest& request, const std::string& message) {
  watch_.Active = false;
  ResetData();
  bool inStep = false;
  try {
    Doing("waiting for the reply to the cut-off " + request.Command);
    ResumeExchange();
    FtpReply reply = co_await ReadReply();
    if (reply.Preliminary()) {
      // Some servers (Pure-FTPd) end a transfer cut by the client with a 1xx
      // line and no final reply. A NOOP finds the end: its 200 comes after
      // whatever else the server says about the transfer.
      co_await Send("NOOP");
      while (reply.Code != 200) reply = co_await ReadReply();
    }
    exchange_.Running = false;
    inStep = true;
  } catch (const FtpFailure&) {
    if (aborted_) throw;
  }
  throw FtpFailure(message, inStep);
}

// --- the contract

AsioFtpClient::AsioFtpClient() : impl_(std::make_unique<Impl>(*this)) {}

AsioFtpClient::~AsioFtpClient() = default;

bool AsioFtpClient::Connect() { return impl_->RunSync(impl_->ConnectFlow()); }

FtpRefusal AsioFtpClient::Refusal() const { return impl_->refusal_; }

bool AsioFtpClient::Encrypted() const { return impl_->Encrypted(); }

bool AsioFtpClient::TlsRefused() const { return impl_->TlsRefused(); }

const FtpPeerCertificate& AsioFtpClient::PeerCertificate() const { return impl_->PeerCertificate(); }

bool AsioFtpClient::Quote() { return impl_->RunSync(impl_->QuoteFlow(LocalFileName)); }

SizeResult AsioFtpClient::Size(const std::string& remote, uint64_t& size) {
  SizeResult result = SizeResult::Failed;
  uint64_t value = 0;
  impl_->RunSync(impl_->SizeFlow(remote, result, value));
  if (result == SizeResult::Known) size = value;
  return result;
}

bool AsioFtpClient::Features(FtpFeatures& features) {
  FtpFeatures found;
  bool ok = impl_->RunSync(impl_->FeaturesFlow(found));
  if (ok) features = std::move(found);
  return ok;
}

DigestResult AsioFtpClient::Hash(const std::string& remote, const std::string& algorithm, FtpHash& hash) {
  DigestResult result = DigestResult::Failed;
  FtpHash found;
  impl_->RunSync(impl_->HashFlow(remote, algorithm, result, found));
  if (result == DigestResult::Known) hash = std::move(found);
  return result;
}

DigestResult AsioFtpClient::Xcrc(const std::string& remote, uint32_t& crc) {
  DigestResult result = DigestResult::Failed;
  uint32_t found = 0;
  impl_->RunSync(impl_->XcrcFlow(remote, result, found));
  if (result == DigestResult::Known) crc = found;
  return result;
}

ContinueResult AsioFtpClient::PutFrom(uint64_t offset) {
  ContinueResult result = ContinueResult::Failed;
  TransferRequest request("STOR " + HostFileName, HostFileName, true, LocalFileName, 0);
  request.Offset = offset;
  request.Continued = &result;  // set to Sent only once the server confirmed the transfer
  impl_->RunSync(impl_->TransferFlow(std::move(request)));
  return result;
}

bool AsioFtpClient::Read(const std::string& remote, uint64_t maxBytes,
                         const std::function<bool(std::string_view bytes)>& onData) {
  TransferRequest request("RETR " + remote, remote, false, {}, maxBytes);
  request.Sink = onData ? onData : [](std::string_view) { return true; };
  return impl_->RunSync(impl_->TransferFlow(std::move(request)));
}

bool AsioFtpClient::Get() {
  return impl_->RunSync(impl_->TransferFlow(
      TransferRequest("RETR " + HostFileName, HostFileName, false, LocalFileName, MaxDownloadBytes)));
}

bool AsioFtpClient::Put() {
  return impl_->RunSync(
      impl_->TransferFlow(TransferRequest("STOR " + HostFileName, HostFileName, true, LocalFileName, 0)));
}

void AsioFtpClient::DirAsync() {
  std::string command = HostFileName.empty() ? "LIST" : "LIST " + HostFileName;
  impl_->StartAsync(
      impl_->TransferFlow(TransferRequest(command, "the listing", false, LocalFileName, MaxDownloadBytes)));
}

void AsioFtpClient::Poll() { impl_->Poll(); }

void AsioFtpClient::WaitAsync() { impl_->WaitAsync(); }

bool AsioFtpClient::Quit() { return impl_->RunSync(impl_->QuitFlow()); }

void AsioFtpClient::Abort() { impl_->Abort(); }

void AsioFtpClient::RequestAbort() { impl_->RequestAbort(); }

bool AsioFtpClient::Connected() const { return impl_->Connected(); }

bool AsioFtpClient::AsyncRunning() const { return impl_->AsyncRunning(); }

const std::string& AsioFtpClient::LastResponse() const { return impl_->lastResponse_; }

ReplyVolume AsioFtpClient::LastReplyVolume() const { return impl_->Volume(); }

const std::string& AsioFtpClient::ErrorMessage() const { return impl_->errorMessage_; }

}  // namespace devlift
