/*
 * Stores pinned certificate fingerprints in a text file, one line per device with key, fingerprint
 * and UTC time. Nothing is cached: a lookup reads and parses the file again, while Pin and Forget
 * take a lock, read the list, change it and write it back whole. ParseFingerprint brings the
 * accepted spellings to one form both before storing and on reading, so returned fingerprints can
 * be compared as plain strings.
 */
#include "settings/KnownDevices.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <sstream>
#include <stdexcept>

#include "files/FileLock.h"
#include "files/Files.h"
#include "settings/Paths.h"

namespace devlift {

namespace {

constexpr size_t kFingerprintBytes = 32;

std::optional<int64_t> ParseTime(const std::string& text) {
  std::tm parts{};
  const char* end = ::strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &parts);
  // strptime returns null on a mismatch, otherwise the place where it stopped; text left after the
  // Z is refused.
  if (!end || *end) return std::nullopt;
  return static_cast<int64_t>(::timegm(&parts));
}

std::vector<KnownDevice> ParsePins(const std::string& text) {
  std::vector<KnownDevice> pins;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string key, fingerprint, pinned, extra;
    // Exactly three fields make a pin. Skipped lines, comments included, are not remembered, so
    // the next rewrite by Pin or Forget leaves them out.
    if (!(fields >> key >> fingerprint >> pinned) || (fields >> extra) || key[0] == '#') continue;
    auto parsed = ParseFingerprint(fingerprint);
    auto when = ParseTime(pinned);
    if (!parsed || !when) continue;
    pins.push_back({key, *parsed, *when});
  }
  return pins;
}

// Replaces the file whole: a reader never meets half of it, and only the user reads it.
void WritePins(const std::string& path, const std::vector<KnownDevice>& pins) {
  std::string text;
  for (const auto& pin : pins)
    text += pin.Key + " " + ShownFingerprint(pin.Fingerprint) + " " + PinnedTimeText(pin.PinnedAt) + "\n";
  // Placed beside the target so that the rename stays within one folder and swaps the file in one
  // step.
  const std::string temporary = path + ".new";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("Cannot write " + temporary + ": " + std::strerror(errno));
  // The mode given to open applies only when the file is created; a leftover .new file would keep
  // its old one.
  bool written = ::fchmod(fd, 0600) == 0;
  for (size_t done = 0; written && done < text.size();) {
    ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    written = wrote > 0;
    if (written) done += static_cast<size_t>(wrote);
  }
  // Synced before the rename; otherwise a crash could leave the new name with missing content.
  written = written && ::fsync(fd) == 0;
  // close comes first in the expression so the descriptor is released even when writing failed.
  written = ::close(fd) == 0 && written;
  if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
    const std::string why = std::strerror(errno);
    std::remove(temporary.c_str());
    throw std::runtime_error("Cannot write " + path + ": " + why);
  }
}

}  // namespace

KnownDevices::KnownDevices(std::string path) : path_(std::move(path)) {}

std::string KnownDevices::DefaultPath() {
  const std::string folder = GetSettingsDirectory();
  if (folder.empty()) throw std::runtime_error("There is no settings folder for the pinned device certificates");
  return folder + "known-devices";
}

std::vector<KnownDevice> KnownDevices::List() const { return ParsePins(ReadWholeFile(path_).value_or("")); }

std::optional<KnownDevice> KnownDevices::Find(std::string_view deviceKey) const {
  const std::string key(deviceKey);
  for (auto& pin : List())
    if (pin.Key == key) return pin;
  return std::nullopt;
}

void KnownDevices::Pin(std::string_view deviceKey, const std::string& fingerprint, int64_t now) {
  auto parsed = ParseFingerprint(fingerprint);
  if (!parsed) throw std::invalid_argument("Not a SHA-256 fingerprint: " + fingerprint);
  // The lock is a file of its own because WritePins replaces path_; it is held from the read to
  // the write, so that two writers do not lose each other's pins.
  FileLock lock(path_ + ".lock");
  const std::string key(deviceKey);
  auto pins = List();
  std::erase_if(pins, [&](const KnownDevice& pin) { return pin.Key == key; });
  pins.push_back({key, *parsed, now});
  WritePins(path_, pins);
}

bool KnownDevices::Forget(std::string_view deviceKey) {
  FileLock lock(path_ + ".lock");
  const std::string key(deviceKey);
  auto pins = List();
  if (std::erase_if(pins, [&](const KnownDevice& pin) { return pin.Key == key; }) == 0) return false;
  WritePins(path_, pins);
  return true;
}

std::optional<std::string> ParseFingerprint(std::string_view text) {
  if (text.size() >= 7 && (text.substr(0, 7) == "sha256:" || text.substr(0, 7) == "SHA256:")) text.remove_prefix(7);
  std::string hex;
  for (char c : text) {
    if (c == ':') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    hex += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  // Colons were dropped wherever they stood, so what counts is 64 hex digits: "sha256:ab12..."
  // comes out as "AB:12:...", 95 characters long.
  if (hex.size() != kFingerprintBytes * 2) return std::nullopt;
  std::string pairs;
  for (size_t i = 0; i < hex.size(); i += 2) {
    if (i) pairs += ':';
    pairs += hex.substr(i, 2);
  }
  return pairs;
}

std::string ShownFingerprint(const std::string& fingerprint) { return "SHA256:" + fingerprint; }

std::string PinnedTimeText(int64_t seconds) {
  std::time_t time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  ::gmtime_r(&time, &parts);
  char text[32];
  // The format must stay the one ParseTime reads, or ParsePins would drop the line.
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

}  // namespace devlift
