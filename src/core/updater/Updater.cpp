#include "updater/Updater.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <stdexcept>

#include "files/DownloadLimits.h"
#include "files/Files.h"
#include "files/ProgramLocation.h"
#include "http/HttpClient.h"
#include "ini/IniFile.h"
#include "secrets/DetachedStart.h"
#include "signing/SignedDescriptor.h"
#include "text/Strings.h"
#include "updater/ConfinedTarget.h"
#include "updater/FileCopyCommand.h"
#include "version/VersionInfo.h"

namespace devlift {

namespace fs = std::filesystem;

namespace {

std::string SchemeOf(const std::string& source) {
  auto colon = source.find(':');
  return colon == std::string::npos ? std::string() : ToLowerAscii(source.substr(0, colon));
}

std::string ErrnoText() { return std::strerror(errno); }

// At most limit + 1 bytes of in: one byte past the limit tells a file at
// the limit from a larger one. Raises naming path when the read fails.
std::string ReadUpTo(std::istream& in, uint64_t limit, const std::string& path) {
  std::string content(limit + 1, '\0');
  in.read(content.data(), static_cast<std::streamsize>(content.size()));
  if (in.bad()) throw std::runtime_error("Cannot read " + path);
  content.resize(static_cast<size_t>(in.gcount()));
  return content;
}

std::string TooLargeMessage(const std::string& source, uint64_t limit) {
  return "Descriptor " + source + " is larger than the limit of " + std::to_string(limit) + " bytes; it was not read";
}

// The process that writes name, a piece "TARGET.PID-N.part" of DownloadTo; 0 when
// name is no such piece.
pid_t PieceOwner(const std::string& name) {
  const std::string suffix = ".part";
  if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return 0;
  const std::string stem = name.substr(0, name.size() - suffix.size());
  const size_t dot = stem.rfind('.');
  const size_t dash = stem.rfind('-');
  if (dot == std::string::npos || dash == std::string::npos || dash < dot) return 0;
  const std::string pid = stem.substr(dot + 1, dash - dot - 1), count = stem.substr(dash + 1);
  const auto digits = [](const std::string& text) {
    return !text.empty() && text.size() <= 10 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!digits(pid) || !digits(count)) return 0;
  const long owner = std::stol(pid);
  return owner <= std::numeric_limits<pid_t>::max() ? static_cast<pid_t>(owner) : 0;
}

}  // namespace

TUpdater::TUpdater(std::string updatesDirectory) : updatesDirectory_(std::move(updatesDirectory)) {
  UpdateFile = updatesDirectory_ + "update.ini";
}

TUpdater::~TUpdater() {
  if (outputFile_) std::fclose(outputFile_);
  for (const auto& [index, file] : downloadedFiles_) ::close(file);
}

int TUpdater::TakeDownloadedFile(int index) {
  const auto found = index < 0 ? downloadedFiles_.end() : downloadedFiles_.find(static_cast<size_t>(index));
  if (found == downloadedFiles_.end()) return -1;
  const int file = found->second;
  downloadedFiles_.erase(found);
  return file;
}

const TUpdateFileEntry* TUpdater::FileEntry(int index) const {
  if (!fileList_ || index < 0 || static_cast<size_t>(index) >= fileList_->size()) return nullptr;
  return &(*fileList_)[static_cast<size_t>(index)];
}

std::string TUpdater::UpdateFileSource(int index) const {
  const TUpdateFileEntry* entry = FileEntry(index);
  return entry ? entry->Source : std::string();
}

int32_t TUpdater::UpdateFileCount() const { return fileList_ ? static_cast<int32_t>(fileList_->size()) : 0; }

void TUpdater::DownloadFile(int index, const std::string& path) {
  const TUpdateFileEntry* listed = FileEntry(index);
  if (!listed) throw std::runtime_error("No file " + std::to_string(index) + " in the update's list");
  // A copy: a handler pumping events while the file downloads may change the list.
  const TUpdateFileEntry entry = *listed;
  fileSize_ = entry.Size;
  DownloadTo(entry.Source, path, entry.Sha256, entry.Size, static_cast<size_t>(index));
}

std::string TUpdater::UpdateFileSha256(int index) const {
  const TUpdateFileEntry* entry = FileEntry(index);
  return entry ? entry->Sha256 : std::string();
}

std::string TUpdater::CurrentVersion() {
  if (currentVersion_.empty()) currentVersion_ = ReadVersionInfoString(ExecutablePath(), "FileVersion");
  return currentVersion_;
}

std::string TUpdater::Description(int index) const {
  if (!description_ || index < 0 || static_cast<size_t>(index) >= description_->size()) return {};
  return (*description_)[static_cast<size_t>(index)];
}

int32_t TUpdater::DescriptionCount() const { return description_ ? static_cast<int32_t>(description_->size()) : 0; }

std::string TUpdater::UpdateFilename(int index) const {
  const TUpdateFileEntry* entry = FileEntry(index);
  return entry ? entry->Target : std::string();
}

int32_t TUpdater::UpdateFileSize(int index) const {
  const TUpdateFileEntry* entry = FileEntry(index);
  return entry ? entry->Size : 0;
}

void TUpdater::ClearFileList() { fileList_.reset(); }

void TUpdater::HttpCli1DocData(const char* buffer, size_t length) {
  received_ += length;
  if (maxBytes_ && received_ > maxBytes_) throw std::runtime_error(tooLarge_);
  if (!outputFile_) return;
  if (downloadHash_) downloadHash_->Update(buffer, length);
  if (std::fwrite(buffer, 1, length, outputFile_) != length)
    throw std::runtime_error("Cannot write to " + outputPath_ + ": " + ErrnoText());
  progress_ += static_cast<uint32_t>(length);
  if (OnProgress) OnProgress(this, progress_);
}

void TUpdater::HttpClientDocEnd() {
  if (!outputFile_) return;
  std::FILE* file = outputFile_;
  outputFile_ = nullptr;
  if (std::fclose(file) != 0) throw std::runtime_error("Cannot write to " + outputPath_ + ": " + ErrnoText());
}

int TUpdater::OpenOutput(const std::string& path) {
  if (outputFile_) std::fclose(outputFile_);
  outputPath_ = path;
  outputFile_ = std::fopen(path.c_str(), "wb");
  return outputFile_ ? 0 : errno;
}

HttpClient& TUpdater::Client() {
  if (!http_) http_ = std::make_unique<HttpClient>();
  http_->Pump = Pump;
  http_->Log = Log;
  http_->IdleTimeoutSeconds = HttpIdleTimeoutSeconds;
  return *http_;
}

void TUpdater::HttpGet(const std::string& url, uint64_t maxBytes, const std::string& tooLarge) {
  HttpClient& http = Client();
  progress_ = 0;
  received_ = 0;
  maxBytes_ = maxBytes;
  tooLarge_ = tooLarge;
  try {
    http.Get(
        url, [this](const char* data, size_t length) { HttpCli1DocData(data, length); },
        [this] { HttpClientDocEnd(); });
  } catch (...) {
    // What had arrived stays in the file, closed.
    if (outputFile_) {
      std::fclose(outputFile_);
      outputFile_ = nullptr;
    }
    throw;
  }
}

void TUpdater::RemoveAbandonedPieces() {
  // A run that was killed mid-download leaves its piece behind; a piece whose
  // process still runs is another job's download in progress.
  std::error_code error;
  for (fs::directory_iterator it(updatesDirectory_, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    const pid_t owner = PieceOwner(name);
    if (owner <= 0 || ::kill(owner, 0) == 0 || errno != ESRCH) continue;
    std::error_code ignored;
    if (fs::remove(it->path(), ignored) && Log) Log("Removed " + name + ", left by an ended download");
  }
}

void TUpdater::DownloadTo(const std::string& url, const std::string& path, const std::string& sha256,
                          int32_t statedSize, size_t index) {
  if (!piecesSwept_) {
    piecesSwept_ = true;
    RemoveAbandonedPieces();
  }
  RequireFreeSpace(fs::path(path).parent_path().string(), statedSize > 0 ? static_cast<uint64_t>(statedSize) : 0,
                   fs::path(path).filename().string());
  // The data arrives beside the path and takes its name only when complete,
  // so a failed transfer never leaves a half-written file under that name.
  // Jobs side by side may fetch the same file: each writes a piece of its own.
  static std::atomic<unsigned> pieces{0};
  const std::string partial = path + "." + std::to_string(getpid()) + "-" + std::to_string(pieces++) + ".part";
  if (const int error = OpenOutput(partial)) {
    // Whoever looks at the path later must not find an older file there and
    // take it for this download (a job would unpack and send it).
    ::unlink(path.c_str());
    throw std::runtime_error("Cannot write " + path + ": " + std::strerror(error));
  }
  if (TrustedKey) downloadHash_.emplace();
  try {
    // A server that sends far more than the descriptor states is not sending that file.
    HttpGet(url, DownloadLimit(statedSize), OversizeMessage(RedactUrl(url), statedSize));
    if (downloadHash_) RequireSha256Match(downloadHash_->HexDigest(), sha256, RedactUrl(url));
    downloadHash_.reset();
  } catch (...) {
    downloadHash_.reset();
    std::remove(partial.c_str());
    throw;
  }
  // Held open from here on: the caller unpacks these bytes, whatever the name shows later.
  if (const int older = TakeDownloadedFile(static_cast<int>(index)); older >= 0) ::close(older);
  const int file = ::open(partial.c_str(), O_RDONLY | O_CLOEXEC);
  if (file >= 0) downloadedFiles_[index] = file;
  // Written in place it would have kept its permissions; so does the new file.
  struct stat old {};
  if (::stat(path.c_str(), &old) == 0) ::chmod(partial.c_str(), old.st_mode & 07777);
  if (std::rename(partial.c_str(), path.c_str()) != 0) {
    std::string why = ErrnoText();
    if (const int taken = TakeDownloadedFile(static_cast<int>(index)); taken >= 0) ::close(taken);
    std::remove(partial.c_str());
    throw std::runtime_error("Cannot store " + path + ": " + why);
  }
}

bool TUpdater::CopyLocalDescriptor(const std::string& source) {
  // Read whole, then written whole: a source that cannot be read leaves the
  // previous copy in place.
  std::ifstream in(source, std::ios::binary);
  if (!in) {
    if (Log) Log("Cannot open " + source + "; the previous copy, if any, is used");
    return false;
  }
  const std::string content = ReadUpTo(in, kMaxDescriptorBytes, source);
  if (content.size() > kMaxDescriptorBytes) throw std::runtime_error(TooLargeMessage(source, kMaxDescriptorBytes));
  std::ofstream out(UpdateFile, std::ios::binary | std::ios::trunc);
  if (!out) {
    if (Log) Log("Cannot create " + UpdateFile);
    return true;
  }
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  if (!out) throw std::runtime_error("Cannot write to " + UpdateFile);
  return true;
}

std::string TUpdater::FetchSignature(const std::string& name) {
  const std::string location = URL + kSignatureSuffix;
  std::string text;
  if (URL.rfind("file://", 0) == 0) {
    std::ifstream in(location.substr(7), std::ios::binary);
    if (!in) throw SignatureError(name + " is not signed: " + location.substr(7) + " is missing");
    text = ReadUpTo(in, kMaxSignatureBytes, location.substr(7));
  } else {
    try {
      Client().Get(location,
                   [&](const char* data, size_t length) {
                     if (text.size() + length > kMaxSignatureBytes + 1)
                       throw SignatureError("The signature of " + name + " is damaged: it is too large");
                     text.append(data, length);
                   },
                   {});
    } catch (const HttpError& error) {
      if (error.Status() == 404)
        throw SignatureError(name + " is not signed: " + RedactUrl(location) + " is not on the update server");
      throw SignatureError("Cannot fetch the signature of " + name + ": " + error.what());
    }
  }
  if (text.size() > kMaxSignatureBytes)
    throw SignatureError("The signature of " + name + " is damaged: it is too large");
  return text;
}

void TUpdater::VerifyDescriptor(const std::string& descriptor) {
  const std::string name = DescriptorFileName(URL);
  try {
    const auto verified = VerifyDescriptorSignature(*TrustedKey, descriptor, FetchSignature(name), name);
    if (Log) Log("Signature of " + name + " verified (key " + KeyIdText(TrustedKey->KeyId) + ")");
    const std::string timeNote = CheckSignatureTime(SignatureTimes, TrustedKey->KeyId, name, verified.TrustedComment);
    if (Log && !timeNote.empty()) Log(timeNote);
  } catch (...) {
    // An unverified descriptor is never read, now or by a later check.
    std::error_code ignored;
    fs::remove(UpdateFile, ignored);
    latestVersion_.clear();
    throw;
  }
}

void TUpdater::RequireSha256(const std::vector<TUpdateFileEntry>& files) const {
  for (const auto& file : files) RequireSha256Given(file.Sha256, DescriptorFileName(URL), RedactUrl(file.Source));
}

bool TUpdater::CheckForUpdate() {
  if (!http_) http_ = std::make_unique<HttpClient>();
  http_->ProxyServer = ProxyServer;
  http_->ProxyPort = ProxyPort;

  if (URL.rfind("file://", 0) == 0) {
    CopyLocalDescriptor(URL.substr(7));
  } else if (const int error = OpenOutput(UpdateFile)) {
    // No file to write to, no request.
    if (Log) Log("Cannot create " + UpdateFile + ": " + std::strerror(error));
  } else {
    try {
      HttpGet(URL, kMaxDescriptorBytes, TooLargeMessage(RedactUrl(URL), kMaxDescriptorBytes));
    } catch (...) {
      // Only a whole descriptor is worth keeping (the HTTP path truncated it).
      if (FILE* file = std::fopen(UpdateFile.c_str(), "wb")) std::fclose(file);
      throw;
    }
  }

  // Read once: the bytes whose signature is checked are the bytes parsed,
  // whatever is written to the file meanwhile.
  const std::optional<std::string> descriptor = ReadWholeFile(UpdateFile);
  if (!descriptor) {
    // Nothing was read: a version from an earlier check would be taken for
    // this descriptor's.
    latestVersion_.clear();
    return fileList_ && !fileList_->empty();
  }
  if (TrustedKey) VerifyDescriptor(*descriptor);
  const IniFile ini = IniFile::FromText(UpdateFile, *descriptor);
  // Set before a malformed version can end the reading.
  latestVersion_ = ini.ReadString("General", "LatestVersion", "0");
  // The stored text as it is: an empty installed version is never filled here.
  DescriptorReading reading = ReadDescriptor(ini, currentVersion_, IgnoreCurrentVersion);
  latestVersion_ = reading.LatestVersion;
  if (TrustedKey) RequireSha256(reading.Files);
  if (reading.SectionMatched) {
    needRestart_ = needRestart_ || reading.NeedRestart;
    if (!reading.Files.empty()) {
      if (!fileList_) fileList_.emplace();
      fileList_->insert(fileList_->end(), reading.Files.begin(), reading.Files.end());
    }
    description_ = std::move(reading.Description);
  }
  return fileList_ && !fileList_->empty();
}

bool TUpdater::DownloadUpdate() {
  if (!fileList_) return false;
  // Every target is checked before the first request: a descriptor that names
  // one file outside gets nothing written at all.
  const std::string& updates = updatesDirectory_;
  const auto confine = [&](TUpdateFileEntry& entry) {
    const auto placed = ConfinedTarget(entry.Target, updates, AbsoluteTargetRoot);
    if (!placed)
      throw std::runtime_error("Refused target " + entry.Target + ": it would be written outside " + updates +
                               (AbsoluteTargetRoot.empty() ? "" : " and " + AbsoluteTargetRoot));
    entry.Target = *placed;
  };
  for (TUpdateFileEntry& entry : *fileList_) confine(entry);
  FileCopyCommand command(static_cast<long>(getpid()), ExecutablePath());
  bool downloaded = false;
  // By index: a handler pumping events may change the list meanwhile.
  for (size_t i = 0; fileList_ && i < fileList_->size(); ++i) {
    TUpdateFileEntry& entry = (*fileList_)[i];
    // Again: entries a pumped handler added meanwhile were not seen above.
    confine(entry);
    const std::string scheme = SchemeOf(entry.Source);
    const std::string target = entry.Target;
    const std::string source = entry.Source;
    const bool useTemp = entry.UseTemp;
    const std::string sha256 = entry.Sha256;
    const int32_t size = entry.Size;
    command.AddTarget(target);
    std::string path = target;
    if (useTemp)
      path += ".temp";
    else
      fileSize_ = entry.Size;
    if (scheme != "http") {
      if (Log) Log("Passed over " + source + ": only http sources are downloaded");
      continue;
    }
    DownloadTo(source, path, sha256, size, i);
    if (useTemp || needRestart_) {
      needRestart_ = true;
      startCopy_ = true;
    }
    downloaded = true;
  }
  copyCommandLine_ = command.Text();
  copyArguments_ = command.Arguments();
  if (startCopy_) {
    const std::string program = FileCopyProgramPath();
    if (StartProcess) {
      StartProcess(program, copyArguments_);
      fileCopyStarted_ = true;
    } else {
      fileCopyStarted_ = static_cast<bool>(StartDetached(program, copyArguments_));
      if (!fileCopyStarted_ && Log) Log("Cannot start " + program);
    }
  }
  return downloaded;
}

}  // namespace devlift
