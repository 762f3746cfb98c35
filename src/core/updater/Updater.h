#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "descriptor/Descriptor.h"
#include "signing/Minisign.h"
#include "signing/Sha256.h"
#include "signing/SignatureTimes.h"

namespace devlift {

class HttpClient;
class TUpdater;

using TProgressUpdate = std::function<void(TUpdater* Sender, uint32_t dwPosition)>;

// Finds whether an update exists for CurrentVersion, keeps the file list of
// the matched version section and downloads those files with progress.
// When files must replace the running program it starts the file-copy program.
class TUpdater {
 public:
  // updatesDirectory (ending with "/") receives the descriptor and every
  // file whose Target is relative; whoever creates the component names it.
  explicit TUpdater(std::string updatesDirectory);
  ~TUpdater();
  TUpdater(const TUpdater&) = delete;
  TUpdater& operator=(const TUpdater&) = delete;

  std::string UpdateFile;
  std::string URL;
  bool IgnoreCurrentVersion = false;
  std::string ProxyServer;
  std::string ProxyPort;
  // Seconds without traffic after which a request fails; tests shorten it.
  long HttpIdleTimeoutSeconds = 30;
  TProgressUpdate OnProgress;
  // Besides the updates directory, the one folder a Target may name by its
  // absolute path: the program's own for its self-update, none for a device.
  std::string AbsoluteTargetRoot;
  // With a key the source must be signed: each descriptor by the signature
  // beside it (its URL or path + ".minisig"), each file of its list by the
  // Sha256 the descriptor gives. Without one, nothing is checked.
  std::optional<MinisignPublicKey> TrustedKey;
  // With a TrustedKey, where the newest signature times are kept and whether
  // an older one is taken (a site going back on purpose); the store's
  // path empty: signature times are not checked.
  SignatureTimePolicy SignatureTimes;

  // Reading an empty CurrentVersion fills it from the program's "FileVersion".
  std::string CurrentVersion();
  void SetCurrentVersion(const std::string& version) { currentVersion_ = version; }

  uint32_t Progress() const { return progress_; }
  std::string Description(int index) const;
  int32_t DescriptionCount() const;
  const std::string& LatestVersion() const { return latestVersion_; }
  int32_t iFileSize() const { return fileSize_; }
  std::string UpdateFilename(int index) const;
  // The size the descriptor states for a file of the list; 0 when none.
  int32_t UpdateFileSize(int index) const;
  // Where a file of the list is fetched from.
  std::string UpdateFileSource(int index) const;
  // How many files the list holds.
  int32_t UpdateFileCount() const;
  // The Sha256 the descriptor gives for a file of the list; empty when none.
  std::string UpdateFileSha256(int index) const;

  // Raise HttpError / VersionFormatError as the component does, and
  // std::runtime_error for a descriptor above kMaxDescriptorBytes (nothing
  // of it is parsed). A descriptor that could not be read at all leaves
  // LatestVersion empty and offers nothing. With a TrustedKey, a descriptor
  // whose signature is missing or does not verify, is older than one taken
  // before (SignatureTimes), or that lists a file without its Sha256,
  // raises SignatureError and is removed unread.
  bool CheckForUpdate();
  // Raises HttpError, and std::runtime_error ("Cannot write <path>: <reason>")
  // when a file cannot be written; a file that could not be created is never
  // taken as downloaded. A Target outside the updates directory and
  // AbsoluteTargetRoot raises ("Refused target <target>: ...") before any
  // request. With a TrustedKey a file whose bytes do not match its Sha256
  // raises SignatureError and never takes its name; the file-copy program
  // is then not started. A file that passes its stated Size by more than a
  // small margin (DownloadLimit), or that its folder has no room for, raises
  // std::runtime_error and never takes its name.
  bool DownloadUpdate();
  void ClearFileList();
  // Downloads one file of the list to path instead of its target, as
  // DownloadUpdate would (a piece of its own, renamed when complete).
  void DownloadFile(int index, const std::string& path);
  // The file the last download of the list's entry at index wrote, opened
  // before it took its name: its exact bytes, even if another process
  // renames another file over that name at once. The caller owns the
  // descriptor; -1 when there is none.
  int TakeDownloadedFile(int index);

  // Runs while HTTP requests wait (the GUI pumps its events here).
  std::function<void()> Pump;
  std::function<void(const std::string&)> Log;
  // Starts the file-copy program; replaced by tests. Receives the program
  // path and the argument pieces (never a shell line).
  std::function<void(const std::string& program, const std::vector<std::string>& args)> StartProcess;
  // The command line of the last DownloadUpdate, as text and as pieces.
  const std::string& CopyCommandLine() const { return copyCommandLine_; }
  const std::vector<std::string>& CopyArguments() const { return copyArguments_; }
  // The start-copy flag: a download asked for the file-copy program.
  bool FileCopyWanted() const { return startCopy_; }
  // The last start that was asked for succeeded (an injected StartProcess always does).
  bool FileCopyStarted() const { return fileCopyStarted_; }

 private:
  // The file list's entry at index; nullptr when there is none.
  const TUpdateFileEntry* FileEntry(int index) const;
  void HttpCli1DocData(const char* buffer, size_t length);
  void HttpClientDocEnd();
  // The HTTP client, made on first use, with this component's pump, log and time-out.
  HttpClient& Client();
  // Creates path, truncating it, as the output of the next HttpGet; 0 or
  // the errno of the failure.
  int OpenOutput(const std::string& path);
  // GET url into the open output. Above maxBytes (0: no limit) the transfer
  // stops with the error tooLarge.
  void HttpGet(const std::string& url, uint64_t maxBytes, const std::string& tooLarge);
  // GET url into a piece of its own beside path (path.PID-N.part), renamed to
  // path once complete. Raises when the piece cannot be created; a file left
  // at path from before is then removed, so it cannot pass for this download.
  // The first call also removes pieces that ended processes left behind.
  // With a TrustedKey the bytes must match sha256, or the piece is removed.
  // With a statedSize (> 0) the folder must have room for it, and the
  // transfer stops once it passes DownloadLimit(statedSize).
  // The open download is kept for TakeDownloadedFile(index).
  void DownloadTo(const std::string& url, const std::string& path, const std::string& sha256, int32_t statedSize,
                  size_t index);
  // Removes the pieces in the updates directory whose process has ended.
  void RemoveAbandonedPieces();
  // The file:// descriptor copied to UpdateFile; false when it cannot be read.
  bool CopyLocalDescriptor(const std::string& source);
  // Checks descriptor, the bytes read from UpdateFile, against the signature
  // beside URL and its time against SignatureTimes; removes UpdateFile and
  // raises SignatureError when they are not signed by TrustedKey or are older
  // than a descriptor taken before.
  void VerifyDescriptor(const std::string& descriptor);
  // The signature text beside URL; raises SignatureError when there is none.
  std::string FetchSignature(const std::string& name);
  // A signed descriptor names the Sha256 of every file it lists.
  void RequireSha256(const std::vector<TUpdateFileEntry>& files) const;

  std::string updatesDirectory_;
  std::string currentVersion_;
  uint32_t progress_ = 0;
  std::string latestVersion_;
  int32_t fileSize_ = 0;
  std::optional<std::vector<TUpdateFileEntry>> fileList_;
  std::optional<std::vector<std::string>> description_;
  bool needRestart_ = false;
  bool startCopy_ = false;
  bool fileCopyStarted_ = false;
  bool piecesSwept_ = false;
  std::string copyCommandLine_;
  std::vector<std::string> copyArguments_;
  std::FILE* outputFile_ = nullptr;
  std::map<size_t, int> downloadedFiles_;  // by list index
  std::string outputPath_;
  uint64_t received_ = 0;
  uint64_t maxBytes_ = 0;
  std::string tooLarge_;
  std::optional<Sha256> downloadHash_;
  std::unique_ptr<HttpClient> http_;
};

}  // namespace devlift
