#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace devlift {

// A device's pinned TLS certificate.
struct KnownDevice {
  std::string Key;          // the device's address key, as the fleet and the device lock key it
  std::string Fingerprint;  // SHA-256 of the certificate, "AB:CD:..."
  int64_t PinnedAt = 0;     // seconds since the epoch
};

// The pin file "known-devices" in the settings folder: one line per device,
// "KEY SHA256:FINGERPRINT PINNED-AT" (UTC, ISO 8601). Changes take a lock and
// replace the file whole, with mode 0600; a line that does not read is kept
// out of the answers and dropped at the next change.
class KnownDevices {
 public:
  explicit KnownDevices(std::string path);
  // The settings folder's "known-devices".
  static std::string DefaultPath();

  const std::string& Path() const { return path_; }
  std::vector<KnownDevice> List() const;
  // Each takes the device's address key (one text per device however its
  // address is written), which the caller makes.
  std::optional<KnownDevice> Find(std::string_view deviceKey) const;
  // Pins fingerprint for the device, replacing its pin.
  void Pin(std::string_view deviceKey, const std::string& fingerprint, int64_t now);
  // False when the device had no pin.
  bool Forget(std::string_view deviceKey);

 private:
  std::string path_;
};

// "sha256:HEX" or "SHA256:HEX" or bare HEX, pairs with or without colons, as
// "AB:CD:..." (32 bytes); nothing when it is not one.
std::optional<std::string> ParseFingerprint(std::string_view text);

// "SHA256:AB:CD:...", as messages and files show a fingerprint.
std::string ShownFingerprint(const std::string& fingerprint);

// "2026-01-15T10:20:30Z".
std::string PinnedTimeText(int64_t seconds);

}  // namespace devlift
