#pragma once

#include "mirror/MirrorOptions.h"
#include "signing/Minisign.h"

namespace devlift {

// The checks a kit from a signed source passes: every descriptor comes with
// its signature by key, naming its file, and every archive matches the
// Sha256 its descriptor gives. What fails is reported and not kept.
MirrorChecks SignedSourceChecks(const MinisignPublicKey& key);
// The checks source's trusted key asks for; none, so everything is kept,
// when it names no key. Raises SignatureError when the key file holds none.
MirrorChecks SignedSourceChecks(const UpdateSource& source);

}  // namespace devlift
