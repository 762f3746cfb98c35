#pragma once

#include <optional>

#include "signing/Minisign.h"

namespace devlift {

class TUpdater;
struct UpdateSource;

// The key the source must be signed with, read from its TrustedKeyFile;
// nullopt when it names none, so the source is taken unsigned. Raises
// SignatureError naming the file when it holds no public key.
std::optional<MinisignPublicKey> ReadTrustedKey(const UpdateSource& source);

// Makes updater check what it fetches as source asks: against its trusted
// key and signature times; nothing is checked when it names no key.
void TrustSource(TUpdater& updater, const UpdateSource& source);

}  // namespace devlift
