// The device session's security: TLS by the job's mode, the certificate by
// its pin (trust on first use), the clear-text warning.
#include <ctime>

#include "ftp/FtpHostName.h"
#include "job/UpdateJob.h"
#include "settings/KnownDevices.h"

namespace devlift {

namespace {

// The suggested command carries the seen fingerprint itself, not its shown form.
std::string ChangedCertificateText(const std::string& device, const std::string& pinned, const std::string& seen) {
  return device + ": the device's certificate changed: pinned " + ShownFingerprint(pinned) + ", now " +
         ShownFingerprint(seen) +
         "; nothing was sent. If the device was given a new certificate, trust it with: devlift-cli trust --ip " +
         device + " --fingerprint sha256:" + seen;
}

}  // namespace

// Reads the pins, settles how strict TLS must be, connects with a certificate check and only then
// stores a new pin. When it returns false with ErrorText empty, the cause was neither the pins,
// TLS nor the certificate, and the caller supplies its own text, as ConnectDevice does.
bool UpdateJob::OpenSession() {
  ErrorText.clear();
  std::optional<KnownDevices> pins;
  std::optional<KnownDevice> pinned;
  if (Tls != TlsMode::Off) {
    try {
      pins.emplace(KnownDevicesFile.empty() ? KnownDevices::DefaultPath() : KnownDevicesFile);
      pinned = pins->Find(DeviceAddressKey(DeviceAddress));
    } catch (const std::exception& error) {
      // Without the pins a device seen with TLS could be served in the clear.
      ErrorText = std::string(error.what()) + "; nothing was sent";
      FtpClient->Abort();
      return false;
    }
  }
  // A pin or a required fingerprint raises Auto to Required, so a device once seen with TLS is not
  // served in the clear. With Off the pins are not read, and the next line keeps TLS off whatever
  // this says.
  const bool mustTls = Tls == TlsMode::Required || pinned || !TlsFingerprint.empty();
  FtpClient->Tls = Tls == TlsMode::Off ? FtpTls::Off : mustTls ? FtpTls::Required : FtpTls::Auto;
  std::string toPin;
  // The order decides: a required fingerprint overrules the pin, and the user is asked only when
  // there is no pin and the certificate is not verified.
  FtpClient->OnCertificate = [&](const FtpPeerCertificate& seen, std::string& why) {
    if (!TlsFingerprint.empty()) {
      if (seen.Sha256 != TlsFingerprint) {
        why = DeviceAddress + ": the device's certificate " + ShownFingerprint(seen.Sha256) +
              " is not the one required (" + ShownFingerprint(TlsFingerprint) + "); nothing was sent";
        return false;
      }
    } else if (pinned && pinned->Fingerprint != seen.Sha256 && !seen.Verified) {
      // Reached only for an unverified certificate; a verified one that differs from the pin is
      // accepted and replaces it below.
      why = ChangedCertificateText(DeviceAddress, pinned->Fingerprint, seen.Sha256);
      return false;
    } else if (!pinned && !seen.Verified && !questions_.TrustDevice(DeviceAddress, ShownFingerprint(seen.Sha256))) {
      why = DeviceAddress + ": the device's certificate " + ShownFingerprint(seen.Sha256) +
            " was not trusted; nothing was sent";
      return false;
    }
    // Only noted here and stored after Connect; toPin stays empty when the pin already matches.
    if (!pinned || pinned->Fingerprint != seen.Sha256) toPin = seen.Sha256;
    return true;
  };
  const bool connected = FtpClient->Connect();
  FtpClient->OnCertificate = nullptr;  // it holds this call's values
  SessionEncrypted = FtpClient->Encrypted();
  SessionFingerprint = SessionEncrypted ? FtpClient->PeerCertificate().Sha256 : "";
  // Does not depend on connected: an accepted certificate is pinned even if, say, the login then
  // fails.
  if (!toPin.empty() && pins) {
    try {
      pins->Pin(DeviceAddressKey(DeviceAddress), toPin, static_cast<int64_t>(std::time(nullptr)));
      const std::string text = DeviceAddress + ": certificate " + ShownFingerprint(toPin) + " pinned";
      Log(text);
      questions_.Warning(text);
    } catch (const std::exception& error) {
      // A pin that cannot be stored costs only a warning; the session goes on.
      const std::string text = std::string("the certificate was not pinned: ") + error.what();
      Log("warning: " + text);
      questions_.Warning(text);
    }
  }
  // A job opens more than one session, for interrogation and for upload, so the flag keeps this to
  // one warning.
  if (FtpClient->TlsRefused() && !clearTextWarned_) {
    clearTextWarned_ = true;
    const std::string text = DeviceAddress + " offers no TLS: its password and files cross the network unencrypted";
    Log(text);
    questions_.Warning(text);
  }
  // Here the pin, not the user's mode, made TLS compulsory, so the text explains that and names
  // the ways out.
  if (!connected && FtpClient->Refusal() == FtpRefusal::Tls && pinned && Tls == TlsMode::Auto)
    ErrorText = FtpClient->ErrorMessage() + ". " + DeviceAddress + " was seen with TLS (certificate " +
                ShownFingerprint(pinned->Fingerprint) +
                " pinned); nothing was sent. To serve it in the clear, use --tls off, or forget the pin: "
                "devlift-cli trust --ip " +
                DeviceAddress + " --forget";
  else if (!connected && (FtpClient->Refusal() == FtpRefusal::Tls || FtpClient->Refusal() == FtpRefusal::Certificate))
    ErrorText = FtpClient->ErrorMessage();
  return connected;
}

}  // namespace devlift
