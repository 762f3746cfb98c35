#include "ftp/AsioFtpClient.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

#include <asio.hpp>

#include "ftp/FtpHostName.h"
#include "ftp/FtpReplyReader.h"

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

// A failed step. KeepConnection tells whether the control connection is still
// in step with the server (a negative reply was read in full) or must go.
class FtpFailure : public std::runtime_error {
 public:
  FtpFailure(const std::string& message, bool keepConnection)
      : std::runtime_error(message), KeepConnection(keepConnection) {}
  bool KeepConnection;
};

auto Redirect(std::error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

std::string ReplaceAll(std::string text, const std::string& what, const std::string& with) {
  if (what.empty()) return text;
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + with.size()))
    text.replace(pos, what.size(), with);
  return text;
}

std::string Seconds(std::chrono::milliseconds limit) {
  char text[32];
  if (limit.count() % 1000 == 0)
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

}  // namespace

class AsioFtpClient::Impl {
 public:
  explicit Impl(AsioFtpClient& owner) : owner_(owner) {}
  ~Impl() {
    aborted_ = true;
    CloseAll();
    io_.restart();
    io_.poll();  // lets pending operations unwind (their part files go)
  }

  bool RunSync(asio::awaitable<void> flow);
  void StartAsync(asio::awaitable<void> flow);
  void Poll();
  void WaitAsync();
  void Abort();

  asio::awaitable<void> ConnectFlow();
  asio::awaitable<void> QuoteFlow(std::string command);
  asio::awaitable<void> TransferFlow(std::string command, bool upload, std::string localPath);
  asio::awaitable<void> QuitFlow();

  bool Connected() const { return control_.is_open(); }

  std::string lastResponse_;
  std::string errorMessage_;

 private:
  asio::awaitable<void> Send(std::string line);
  asio::awaitable<FtpReply> ReadReply();
  asio::awaitable<FtpReply> ReadFinalReply();
  asio::awaitable<void> OpenPassive();
  asio::awaitable<void> OpenActive();
  asio::awaitable<void> AcceptData();
  asio::awaitable<void> SendFile(std::FILE* source);
  asio::awaitable<void> ReceiveFile(PartFile& target);

  void RunUntil(const std::function<bool()>& done);
  void BeginOperation();
  bool Conclude(std::exception_ptr error, std::string* message);
  void CheckTime();
  void CallPump();
  void DeliverBackgroundError();
  void AfterWait(const std::error_code& ec);
  void Doing(std::string activity) { activity_ = std::move(activity); }
  void Touch() { lastActivity_ = Clock::now(); }
  void Progress(uint64_t count);
  void RequireLogin() const;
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

  std::string peer_;  // "host:port" for messages
  bool loggedIn_ = false;
  bool epsvRefused_ = false;

  bool operationActive_ = false;
  bool asyncRunning_ = false;
  bool inLoop_ = false;
  bool aborted_ = false;
  bool timedOut_ = false;
  std::string activity_;
  std::string timedOutWhile_;
  std::string pumpFailure_;
  std::string pendingBackgroundError_;
  Clock::time_point lastActivity_{};
};

// --- running operations

bool AsioFtpClient::Impl::RunSync(asio::awaitable<void> flow) {
  if (inLoop_) {
    SetError("Another FTP operation is still running");
    return false;
  }
  WaitAsync();
  BeginOperation();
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
    if (timedOut_) io_.poll();  // lets the operation end now
  }
  DeliverBackgroundError();
}

void AsioFtpClient::Impl::WaitAsync() {
  if (inLoop_) return;
  if (asyncRunning_) RunUntil([this] { return !asyncRunning_; });
  DeliverBackgroundError();
}

void AsioFtpClient::Impl::Abort() {
  aborted_ = true;
  CloseAll();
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
  timedOut_ = false;
  pumpFailure_.clear();
  operationActive_ = true;
  Touch();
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

// Ends the running operation once nothing has moved for Timeout.
void AsioFtpClient::Impl::CheckTime() {
  if (!operationActive_ || timedOut_ || aborted_) return;
  if (Clock::now() - lastActivity_ < owner_.Timeout) return;
  timedOut_ = true;
  timedOutWhile_ = activity_;
  CloseAll();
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
  if (!pumpFailure_.empty() && !aborted_) {
    aborted_ = true;
    CloseAll();
  }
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
  if (!keep || timedOut_ || aborted_) CloseAll();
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

// Every await ends here: an abort or a time-out wins over what the socket said.
void AsioFtpClient::Impl::AfterWait(const std::error_code& ec) {
  if (aborted_) throw FtpFailure(pumpFailure_.empty() ? "Aborted" : pumpFailure_, false);
  if (timedOut_)
    throw FtpFailure("Connection to " + peer_ + " timed out: nothing moved within " + Seconds(owner_.Timeout) +
                         " while " + timedOutWhile_,
                     false);
  if (ec == asio::error::eof) throw FtpFailure(peer_ + " closed the connection while " + activity_, false);
  if (ec) throw FtpFailure("Error while " + activity_ + " (" + peer_ + "): " + ec.message(), false);
  Touch();
}

void AsioFtpClient::Impl::CloseAll() {
  std::error_code ignored;
  resolver_.cancel();
  // A reset, not an orderly close: the server must not take a cut-off upload
  // for a complete one.
  if (data_.is_open()) {
    data_.set_option(asio::socket_base::linger(true, 0), ignored);
    data_.close(ignored);
  }
  listener_.close(ignored);
  control_.close(ignored);
  reader_.Reset();
  loggedIn_ = false;
}

void AsioFtpClient::Impl::RequireLogin() const {
  if (!control_.is_open() || !loggedIn_) throw FtpFailure("Not connected", true);
}

void AsioFtpClient::Impl::Progress(uint64_t count) {
  if (!owner_.OnProgress64) return;
  bool abort = false;
  owner_.OnProgress64(count, abort);
  if (abort && !aborted_) {
    aborted_ = true;
    CloseAll();
  }
  if (aborted_) throw FtpFailure(pumpFailure_.empty() ? "Transfer aborted" : pumpFailure_, false);
}

// --- the control connection

asio::awaitable<void> AsioFtpClient::Impl::Send(std::string line) {
  std::string shown = Shown(line);
  Trace("> " + shown);
  Doing("sending " + shown);
  line += "\r\n";
  std::error_code ec;
  co_await asio::async_write(control_, asio::buffer(line), Redirect(ec));
  AfterWait(ec);
  Doing("waiting for the reply to " + shown);
}

// The next reply; OnResponse runs for each of its lines as it arrives.
asio::awaitable<FtpReply> AsioFtpClient::Impl::ReadReply() {
  for (;;) {
    while (auto line = reader_.Next()) {
      lastResponse_ = std::move(line->Text);
      Trace("< " + lastResponse_);
      if (owner_.OnResponse) owner_.OnResponse();
      AfterWait({});  // an event may have aborted
      if (line->Reply) {
        if (line->Reply->Code == 0) throw FtpFailure("Unexpected line from " + peer_ + ": " + line->Reply->Text, false);
        co_return std::move(*line->Reply);
      }
    }
    std::error_code ec;
    size_t received = co_await control_.async_read_some(asio::buffer(controlBuffer_), Redirect(ec));
    AfterWait(ec);
    reader_.Feed(std::string_view(controlBuffer_.data(), received));
  }
}

asio::awaitable<FtpReply> AsioFtpClient::Impl::ReadFinalReply() {
  FtpReply reply = co_await ReadReply();
  while (reply.Preliminary()) reply = co_await ReadReply();
  co_return reply;
}

asio::awaitable<void> AsioFtpClient::Impl::ConnectFlow() {
  CloseAll();  // a connection still open is replaced
  lastResponse_.clear();
  std::string why;
  auto address = ParseFtpHostName(owner_.HostName, &why);
  if (!address) throw FtpFailure(why, false);
  peer_ = FormatFtpHostPort(*address);
  if (owner_.UserName.empty()) throw FtpFailure("No user name given", false);
  RequireOneLine(owner_.UserName, "user name");
  RequireOneLine(owner_.PassWord, "password");

  std::error_code ec;
  std::vector<tcp::endpoint> endpoints;
  auto literal = asio::ip::make_address(address->Host, ec);
  if (!ec) {
    endpoints.emplace_back(literal, address->Port);
  } else {
    Doing("looking up " + address->Host);
    auto results = co_await resolver_.async_resolve(address->Host, std::to_string(address->Port), Redirect(ec));
    if (ec && !aborted_ && !timedOut_)
      throw FtpFailure("Cannot find host " + address->Host + ": " + ec.message(), false);
    AfterWait({});
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  }
  Doing("connecting");
  co_await asio::async_connect(control_, endpoints, Redirect(ec));
  if (ec && !aborted_ && !timedOut_) throw FtpFailure("Connecting to " + peer_ + " failed: " + ec.message(), false);
  AfterWait({});
  control_.set_option(tcp::no_delay(true), ec);

  Doing("waiting for the greeting");
  FtpReply reply = co_await ReadFinalReply();
  if (reply.Code != 220) throw FtpFailure(peer_ + " refused the session: " + reply.Text, false);
  co_await Send("USER " + owner_.UserName);
  reply = co_await ReadFinalReply();
  if (reply.Code == 331) {
    co_await Send("PASS " + owner_.PassWord);
    reply = co_await ReadFinalReply();
  }
  if (reply.Code != 230 && reply.Code != 202) throw FtpFailure("Login refused: " + reply.Text, false);
  co_await Send("TYPE I");
  reply = co_await ReadFinalReply();
  if (reply.Code / 100 != 2) throw FtpFailure("Binary mode refused: " + reply.Text, false);
  loggedIn_ = true;
}

asio::awaitable<void> AsioFtpClient::Impl::QuoteFlow(std::string command) {
  RequireLogin();
  if (command.empty()) throw FtpFailure("No command given", true);
  RequireOneLine(command, "command");
  co_await Send(command);
  FtpReply reply = co_await ReadFinalReply();
  if (!reply.Positive()) throw FtpFailure(Shown(command) + " failed: " + reply.Text, true);
}

asio::awaitable<void> AsioFtpClient::Impl::QuitFlow() {
  if (!control_.is_open()) throw FtpFailure("Not connected", true);
  co_await Send("QUIT");
  FtpReply reply = co_await ReadFinalReply();
  CloseAll();
  if (reply.Code / 100 != 2) throw FtpFailure("QUIT failed: " + reply.Text, false);
}

// --- transfers

asio::awaitable<void> AsioFtpClient::Impl::TransferFlow(std::string command, bool upload, std::string localPath) {
  RequireLogin();
  RequireOneLine(command, "remote file name");
  if (localPath.empty()) throw FtpFailure("No local file name given", true);
  FilePtr source;
  std::optional<PartFile> target;
  if (upload) {
    source.reset(std::fopen(localPath.c_str(), "rb"));
    if (!source) throw FtpFailure("Cannot open local file \"" + localPath + "\": " + std::strerror(errno), true);
    struct stat info {};
    if (::fstat(::fileno(source.get()), &info) != 0 || !S_ISREG(info.st_mode))
      throw FtpFailure("Not a file: \"" + localPath + "\"", true);
    std::setvbuf(source.get(), nullptr, _IOFBF, kDownloadBlock);
  } else {
    target.emplace(localPath);
  }

  if (owner_.Passive)
    co_await OpenPassive();
  else
    co_await OpenActive();
  co_await Send(command);
  FtpReply reply = co_await ReadReply();
  if (!reply.Preliminary()) {
    std::error_code ignored;
    data_.close(ignored);
    listener_.close(ignored);
    throw FtpFailure(command + " failed: " + reply.Text, reply.Code >= 400);
  }
  if (!owner_.Passive) co_await AcceptData();
  if (upload)
    co_await SendFile(source.get());
  else
    co_await ReceiveFile(*target);

  Doing("waiting for the end of " + command);
  reply = co_await ReadFinalReply();
  if (reply.Code / 100 != 2) throw FtpFailure(command + " failed: " + reply.Text, true);
  if (target) target->Commit();
}

asio::awaitable<void> AsioFtpClient::Impl::OpenPassive() {
  std::error_code ec;
  asio::ip::address peer = control_.remote_endpoint(ec).address();
  AfterWait(ec);
  uint16_t port = 0;
  if (!epsvRefused_) {
    co_await Send("EPSV");
    FtpReply reply = co_await ReadFinalReply();
    if (reply.Code == 229) {
      auto parsed = ParseEpsvReply(reply.Text);
      if (!parsed) throw FtpFailure("Unreadable EPSV reply: " + reply.Text, true);
      port = *parsed;
    } else if (reply.Code >= 500 && peer.is_v4()) {
      epsvRefused_ = true;  // an older server: PASV from now on
    } else {
      throw FtpFailure("Passive mode refused: " + reply.Text, true);
    }
  }
  if (port == 0) {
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
  const size_t chunk = ChunkSize();
  std::vector<char> block(std::max(kUploadBlock, chunk));
  uint64_t sent = 0;
  bool atEnd = false;
  while (!atEnd) {
    size_t filled = 0;
    while (filled + chunk <= block.size()) {
      size_t got = std::fread(block.data() + filled, 1, chunk, source);
      filled += got;
      if (got < chunk) {
        atEnd = true;
        break;
      }
    }
    if (std::ferror(source)) {
      CloseAll();  // the reset tells the server the file is not complete
      throw FtpFailure("Cannot read local file: " + std::string(std::strerror(errno)), false);
    }
    if (filled == 0) break;
    Doing("sending data");
    std::error_code ec;
    co_await asio::async_write(data_, asio::buffer(block.data(), filled), Redirect(ec));
    AfterWait(ec);
    sent += filled;
    Progress(sent);
  }
  if (sent == 0) Progress(0);
  std::error_code ignored;
  data_.shutdown(tcp::socket::shutdown_send, ignored);
  data_.close(ignored);
}

asio::awaitable<void> AsioFtpClient::Impl::ReceiveFile(PartFile& target) {
  std::vector<char> block(std::max(kDownloadBlock, ChunkSize()));
  uint64_t received = 0;
  Doing("receiving data");
  for (;;) {
    std::error_code ec;
    size_t got = co_await data_.async_read_some(asio::buffer(block), Redirect(ec));
    if (ec == asio::error::eof && !aborted_ && !timedOut_) break;
    AfterWait(ec);
    target.Write(block.data(), got);
    received += got;
    Progress(received);
  }
  if (received == 0) Progress(0);
  std::error_code ignored;
  data_.close(ignored);
}

// --- the contract

AsioFtpClient::AsioFtpClient() : impl_(std::make_unique<Impl>(*this)) {}

AsioFtpClient::~AsioFtpClient() = default;

bool AsioFtpClient::Connect() { return impl_->RunSync(impl_->ConnectFlow()); }

bool AsioFtpClient::Quote() { return impl_->RunSync(impl_->QuoteFlow(LocalFileName)); }

bool AsioFtpClient::Get() { return impl_->RunSync(impl_->TransferFlow("RETR " + HostFileName, false, LocalFileName)); }

bool AsioFtpClient::Put() { return impl_->RunSync(impl_->TransferFlow("STOR " + HostFileName, true, LocalFileName)); }

void AsioFtpClient::DirAsync() {
  std::string command = HostFileName.empty() ? "LIST" : "LIST " + HostFileName;
  impl_->StartAsync(impl_->TransferFlow(command, false, LocalFileName));
}

void AsioFtpClient::Poll() { impl_->Poll(); }

void AsioFtpClient::WaitAsync() { impl_->WaitAsync(); }

bool AsioFtpClient::Quit() { return impl_->RunSync(impl_->QuitFlow()); }

void AsioFtpClient::Abort() { impl_->Abort(); }

bool AsioFtpClient::Connected() const { return impl_->Connected(); }

const std::string& AsioFtpClient::LastResponse() const { return impl_->lastResponse_; }

const std::string& AsioFtpClient::ErrorMessage() const { return impl_->errorMessage_; }

}  // namespace devlift
