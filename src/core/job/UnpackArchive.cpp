/*
 * Unpacks an archive on background threads while the caller takes its members in order. A runner
 * thread lists the archive and starts up to four workers, and another thread hashes the same open
 * file; both report through state under mutex_, and changed_ wakes the waiting methods. Callers
 * use Listing for the members and digest and WaitFor for each index; a failure at one index also
 * fails those after it. A Gate makes a following archive wait before it writes over names the two
 * share. UnpackArchive is the blocking form of all this.
 */
#include "job/UnpackArchive.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>
#include <stdexcept>

#include "signing/Sha256.h"

namespace devlift {

namespace {

// Members extracted at once: enough to keep ahead of any link, few enough
// that a fleet's jobs share the machine.
size_t Extractors() {
  const unsigned cores = std::thread::hardware_concurrency();
  // hardware_concurrency returns 0 when the count is unknown, which gives one worker; 16 cores
  // give four.
  return std::clamp<size_t>(cores == 0 ? 1 : cores, 1, 4);
}

// How often a wait looks at an abort that nothing signals.
constexpr auto kAbortPoll = std::chrono::milliseconds(50);

// The SHA-256 of the open file, read with pread so the unzipper's reads of
// the same file are not disturbed. Closes file.
std::string Sha256OfOpenFile(int file, const std::string& path) {
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{file};
  Sha256 hash;
  std::vector<unsigned char> buffer(1 << 20);
  off_t at = 0;
  for (;;) {
    const ssize_t got = ::pread(file, buffer.data(), buffer.size(), at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw std::runtime_error("Cannot read " + path + ": " + std::strerror(errno));
    if (got == 0) break;
    hash.Update(buffer.data(), static_cast<size_t>(got));
    at += got;
  }
  return hash.HexDigest();
}

}  // namespace

struct ArchiveUnpacking::Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool listed = false;     // names holds its members
  bool extracted = false;  // every member out, or the archive given up
  bool released = false;   // its members may be written over
  std::set<std::string> names;

  void Set(bool Gate::*flag) {
    {
      // Changed under the lock, so that a waiter between its test and its wait does not miss the
      // notification.
      std::lock_guard lock(mutex);
      this->*flag = true;
    }
    changed.notify_all();
  }
};

int OpenArchiveToRead(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw ArchiveError("cannot open archive " + path + ": " + std::strerror(errno));
  return fd;
}

ArchiveUnpacking::ArchiveUnpacking(int file, std::string path, std::string password, std::string folder,
                                   std::shared_ptr<Gate> after)
    : path_(std::move(path)),
      folder_(std::move(folder)),
      after_(std::move(after)),
      gate_(std::make_shared<Gate>()),
      file_(file) {
  unzipper_.Password = std::move(password);
  unzipper_.BaseDirectory = folder_;
  // Started last, because Run reads the members set above from its own thread.
  runner_ = std::thread([this] { Run(); });
}

ArchiveUnpacking::~ArchiveUnpacking() {
  // Set before the stop flags: if Run has not created them yet, it copies this value into them.
  cancelled_.store(true);
  {
    std::lock_guard lock(mutex_);
    for (size_t i = 0; stop_ && i < count_; ++i) stop_[i].store(true);
  }
  changed_.notify_all();
  // The runner is joined first, because it starts hasher_ and joins the workers.
  runner_.join();
  if (hasher_.joinable()) hasher_.join();
  gate_->Set(&Gate::extracted);
  // Frees a following archive that waits on this gate even when Release was not called.
  gate_->Set(&Gate::released);
}

void ArchiveUnpacking::Fail(size_t index, std::exception_ptr error) {
  {
    std::lock_guard lock(mutex_);
    // The lowest failed index wins. After failures at 5 and then 3, the error of 3 is kept and
    // members from 4 on are told to stop, while 0 to 2 go on. A stopped member reports a higher
    // index, so it does not replace the cause.
    if (index < failedAt_ || !error_) {
      failedAt_ = std::min(failedAt_, index);
      error_ = error;
    }
    for (size_t i = index + 1; stop_ && i < count_; ++i) stop_[i].store(true);
  }
  changed_.notify_all();
}

void ArchiveUnpacking::Run() {
  // The hash reads its own descriptor of the same open file: the very bytes the unzipper reads.
  const int hashFile = ::dup(file_);
  std::string hashError;
  if (hashFile < 0) {
    hashError = "Cannot read " + path_ + ": " + std::strerror(errno);
  } else {
    hasher_ = std::thread([this, hashFile] {
      try {
        std::string digest = Sha256OfOpenFile(hashFile, path_);
        std::lock_guard lock(mutex_);
        listing_.ArchiveSha256 = std::move(digest);
      } catch (...) {
        // Index 0 makes a failed hash count against every member.
        Fail(0, std::current_exception());
      }
      changed_.notify_all();
    });
  }
  try {
    if (!hashError.empty()) {
      ::close(file_);
      throw std::runtime_error(hashError);
    }
    unzipper_.SetFileHandle(file_, path_);
    std::vector<TAbZipItem> members;
    for (int i = 0; i < unzipper_.Count(); ++i) members.push_back(unzipper_.Items(i));
    if (!members.empty()) unzipper_.PrepareExtraction();
    {
      std::lock_guard lock(gate_->mutex);
      // The names are complete before listed is set, since a following archive compares them as
      // soon as it sees that flag.
      for (const TAbZipItem& member : members) gate_->names.insert(member.FileName);
    }
    gate_->Set(&Gate::listed);
    std::lock_guard lock(mutex_);
    count_ = members.size();
    done_.assign(count_, false);
    stop_ = std::make_unique<std::atomic<bool>[]>(count_);
    for (size_t i = 0; i < count_; ++i) stop_[i].store(cancelled_.load());
    listing_.Members = std::move(members);
    listed_ = true;
  } catch (...) {
    Fail(0, std::current_exception());
    // No list may come now, so a following archive must not go on waiting for one.
    gate_->Set(&Gate::extracted);
    return;
  }
  changed_.notify_all();

  if (after_) {
    // Beside the archive before; over a name they share, only once that one's upload is done with it.
    std::unique_lock lock(after_->mutex);
    while (!cancelled_.load() && !after_->listed && !after_->extracted) after_->changed.wait_for(lock, kAbortPoll);
    bool shares = false;
    for (const TAbZipItem& member : listing_.Members) shares = shares || after_->names.count(member.FileName) > 0;
    // If both archives hold app.bin, this one waits until the other is fully extracted and
    // released. The wait polls because the destructor's cancelled_ does not signal the other
    // archive's gate.
    while (shares && !cancelled_.load() && !(after_->extracted && after_->released))
      after_->changed.wait_for(lock, kAbortPoll);
  }
  const size_t extractors = std::min(Extractors(), count_);
  for (size_t i = 0; i < extractors; ++i) workers_.emplace_back([this] { Work(); });
  for (std::thread& worker : workers_) worker.join();
  gate_->Set(&Gate::extracted);
}

void ArchiveUnpacking::Work() {
  for (;;) {
    // Each index goes to one worker, in archive order, which is also the order WaitForAll asks in.
    const size_t index = next_.fetch_add(1);
    if (index >= count_) return;
    if (stop_[index].load()) {
      // A skipped member is reported as failed, so that a WaitFor on it ends.
      Fail(index, std::make_exception_ptr(ArchiveError("extraction of " + path_ + " stopped")));
      continue;
    }
    try {
      unzipper_.ExtractItem(static_cast<int>(index), &stop_[index]);
      {
        std::lock_guard lock(mutex_);
        done_[index] = true;
      }
      changed_.notify_all();
    } catch (...) {
      Fail(index, std::current_exception());
    }
  }
}

const UnpackedArchive* ArchiveUnpacking::Listing(const std::atomic<bool>& abort) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (failedAt_ == 0 && error_) std::rethrow_exception(error_);
    // The list and the digest come from different threads, and both must be there. Neither changes
    // afterwards, so the pointer can be read without the lock while this object lives.
    if (listed_ && !listing_.ArchiveSha256.empty()) return &listing_;
    if (abort.load()) return nullptr;
    changed_.wait_for(lock, kAbortPoll);
  }
}

bool ArchiveUnpacking::WaitFor(size_t index, const std::atomic<bool>& abort) {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Behind a damaged member nothing is given out, even what came out whole beside it.
    if (error_ && failedAt_ <= index) std::rethrow_exception(error_);
    // done_ is empty until the archive is listed, so an early call simply waits. An index past the
    // last member would wait until an abort or an error.
    if (index < done_.size() && done_[index]) return true;
    if (abort.load()) return false;
    changed_.wait_for(lock, kAbortPoll);
  }
}

UnpackedArchive ArchiveUnpacking::WaitForAll() {
  const std::atomic<bool> never{false};
  // never stays false, so Listing either returns a listing or throws; the pointer needs no null
  // test.
  const UnpackedArchive* listing = Listing(never);
  for (size_t i = 0; i < listing->Members.size(); ++i) WaitFor(i, never);
  return *listing;
}

// To be called once this archive's files are no longer needed, as a following one may then
// overwrite them.
void ArchiveUnpacking::Release() { gate_->Set(&Gate::released); }

UnpackedArchive UnpackArchive(int file, const std::string& path, const std::string& password,
                              const std::string& folder) {
  ArchiveUnpacking unpacking(file, path, password, folder);
  return unpacking.WaitForAll();
}

}  // namespace devlift
