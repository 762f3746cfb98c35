#pragma once

#include <functional>
#include <string>
#include <vector>

#include "signing/Minisign.h"

namespace devlift {

// What signing a folder did to one descriptor.
struct SignedDescriptorReport {
  std::string Name;                 // the descriptor's file name
  std::vector<std::string> Hashed;  // the files whose Sha256 it now gives
  std::string Error;                // empty when it was signed
};

// Signs every descriptor of a local update folder (a "*.ini" file with a
// General section): each file its version sections list is looked up in the
// folder as a device job would read it, its Sha256 written into its file
// section, and the descriptor signed into NAME.minisig with the trusted
// comment "timestamp:T<TAB>file:NAME". A descriptor one of whose files is
// missing or lies outside the folder is left unsigned and unchanged, with
// the reason in its report. So is one that is a symbolic link, whose name
// holds a control character (shown as \xNN in its report), whose signature
// is a symbolic link, or one of whose files is reached through one: signing
// writes and hashes only what the folder itself holds. Raises
// std::runtime_error when the folder cannot be read.
std::vector<SignedDescriptorReport> SignSource(const std::string& folder, const MinisignSecretKey& key,
                                               const std::function<void(const std::string& name)>& onDescriptor);

}  // namespace devlift
