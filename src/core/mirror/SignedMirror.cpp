#include "mirror/SignedMirror.h"

#include "ini/IniFile.h"
#include "signing/Sha256.h"
#include "signing/SignedDescriptor.h"
#include "text/Strings.h"

namespace devlift {

MirrorChecks SignedSourceChecks(const MinisignPublicKey& key) {
  MirrorChecks checks;
  checks.Descriptor = [key](const FetchedDescriptor& descriptor) {
    if (!descriptor.Signature)
      throw SignatureError(descriptor.Name + " is not signed: " + descriptor.Name + kSignatureSuffix +
                           " is not on the update server");
    VerifyDescriptorSignature(key, descriptor.Bytes, *descriptor.Signature, descriptor.Name);
  };
  checks.Archive = [](const MirrorArchive& archive, const std::string& file) {
    const std::string expected = IniFile(archive.DescriptorPath).ReadString(archive.FileSection, "Sha256", "");
    if (!IsSha256Hex(expected))
      throw SignatureError("The signed descriptor " + archive.Descriptor + " gives no valid Sha256 for " +
                           archive.Source);
    if (Sha256OfPath(file) != ToLowerAscii(expected))
      throw SignatureError(archive.Source + " does not match the Sha256 its signed descriptor gives: the file was " +
                           "changed after the descriptor was signed");
  };
  return checks;
}

}  // namespace devlift
