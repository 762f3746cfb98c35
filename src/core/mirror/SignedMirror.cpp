/*
 * Builds the callbacks that tie a mirror to a signing key: the descriptor is verified against its
 * signature, and each archive against the digest that descriptor states.
 */
#include "mirror/SignedMirror.h"

#include "ini/IniFile.h"
#include "signing/Sha256.h"
#include "signing/SignedDescriptor.h"
#include "updater/SourceTrust.h"

namespace devlift {

MirrorChecks SignedSourceChecks(const MinisignPublicKey& key) {
  MirrorChecks checks;
  // The key is captured by copy, since the callback outlives this call.
  checks.Descriptor = [key](const FetchedDescriptor& descriptor) {
    if (!descriptor.Signature)
      throw SignatureError(descriptor.Name + " is not signed: " + descriptor.Name + kSignatureSuffix +
                           " is not on the update server");
    VerifyDescriptorSignature(key, descriptor.Bytes, *descriptor.Signature, descriptor.Name);
  };
  checks.Archive = [](const MirrorArchive& archive, const std::string& file) {
    // Reads the stored descriptor, which is written only after the check above has accepted it.
    const std::string expected = IniFile(archive.DescriptorPath).ReadString(archive.FileSection, "Sha256", "");
    RequireSha256Given(expected, archive.Descriptor, archive.Source);
    RequireSha256Match(Sha256OfPath(file), expected, archive.Source);
  };
  return checks;
}

MirrorChecks SignedSourceChecks(const UpdateSource& source) {
  const auto key = ReadTrustedKey(source);
  // Without a key both callbacks stay unset, and the mirror skips unset checks.
  return key ? SignedSourceChecks(*key) : MirrorChecks();
}

}  // namespace devlift
