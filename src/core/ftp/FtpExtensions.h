#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace devlift {

// What a server's FEAT reply (RFC 2389) says it offers.
struct FtpFeatures {
  // FEAT was answered with 211. A server that does not know FEAT offers none
  // of the extensions below.
  bool Answered = false;
  // Every feature line, blanks around it removed ("REST STREAM", "SIZE").
  std::vector<std::string> Lines;
  // The algorithms of the HASH line, upper-case, without the '*' that marks
  // the selected one ("SHA-1", "SHA-256"); empty when HASH is not offered.
  std::vector<std::string> HashAlgorithms;
  // The algorithm marked '*': the one HASH uses until OPTS HASH changes it.
  std::string HashSelected;
  bool Xcrc = false;  // the XCRC line (CRC-32 of a file)

  // True when a line names the feature (case-insensitive), e.g. "SIZE", "EPSV".
  bool Offers(std::string_view feature) const;
  bool OffersHash(std::string_view algorithm) const;
};

// The digest a HASH reply carries: "213 SHA-256 0-11000 34c7...9df name".
struct FtpHash {
  std::string Algorithm;  // upper-case, as the server named it
  uint64_t Start = 0;     // the range the digest covers, as the server named it
  uint64_t End = 0;
  std::string Hex;  // lower-case hex digits
};

// The lines of a FEAT reply, first ("211-...") and last ("211 End") included.
FtpFeatures ParseFeatReply(const std::vector<std::string>& lines);

// The final line of a HASH reply (draft-bryan-ftpext-hash): code 213, then
// algorithm, range START-END, hex digest and the file's name. Nothing when it
// is not of that form.
std::optional<FtpHash> ParseHashReply(std::string_view text);

// The final line of an XCRC reply: code 250 and the CRC-32 in hex, optionally
// behind a "CRC32" word ("250 887E85F0").
std::optional<uint32_t> ParseXcrcReply(std::string_view text);

}  // namespace devlift
