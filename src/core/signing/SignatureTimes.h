#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "signing/Minisign.h"

namespace devlift {

// Guards against a server that replays an older, validly signed descriptor
// in place of a newer one (hiding the newer update): per trusted key and
// descriptor name, the newest "timestamp:" of a trusted comment taken is
// kept in a small file, which the processes that check take turns to change.
struct SignatureTimePolicy {
  std::string StoreFile;    // where the times are kept; empty: nothing is checked
  bool AllowOlder = false;  // going back on purpose: an older signature is taken and its time kept
};

// The "timestamp:" field among the trusted comment's tab-separated fields;
// nullopt when there is none or it is not a number of seconds.
std::optional<int64_t> SignedTimestamp(const std::string& trustedComment);

// Checks the trusted comment of name's signature, verified with key, against
// the newest time kept for them, and keeps its time once it is taken. A
// signature without a timestamp is taken while none was kept for name.
// Returns a line for the job log when the check has something to say (no
// timestamp, an older signature taken on purpose), else empty text. Raises
// SignatureError, naming both times, for an older signature, and for one
// without a timestamp once one was kept; std::runtime_error when the file
// cannot be read or written. Nothing is kept when it raises.
std::string CheckSignatureTime(const SignatureTimePolicy& policy, const MinisignKeyId& key, const std::string& name,
                               const std::string& trustedComment);

}  // namespace devlift
