// The FTP reply reader: whatever a server sends, lines stay bounded, reply
// codes are 0 or 100..599, and the split of the bytes into reads changes
// nothing. The PASV and EPSV parsers never hand out port 0.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "ftp/FtpReplyReader.h"

using namespace devlift;

namespace {

struct Seen {
  std::string Text;
  int Code = -1;  // -1: no reply ends on this line
  bool operator==(const Seen&) const = default;
};

std::vector<Seen> Drain(FtpReplyReader& reader) {
  std::vector<Seen> lines;
  while (auto line = reader.Next()) {
    FUZZ_CHECK(line->Text.size() <= FtpReplyReader::kMaxLineLength);
    FUZZ_CHECK(line->Text.find('\n') == std::string::npos);
    Seen seen{line->Text, -1};
    if (line->Reply) {
      seen.Code = line->Reply->Code;
      FUZZ_CHECK(seen.Code == 0 || (seen.Code >= 100 && seen.Code <= 599));
      FUZZ_CHECK(line->Reply->Text == line->Text);
    }
    if (auto pasv = ParsePasvReply(line->Text)) FUZZ_CHECK(pasv->Port != 0);
    if (auto epsv = ParseEpsvReply(line->Text)) FUZZ_CHECK(*epsv != 0);
    lines.push_back(std::move(seen));
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte seeds where the reads are cut; the rest is the wire.
  const unsigned seed = data[0];
  const std::string_view wire(reinterpret_cast<const char*>(data) + 1, size - 1);

  FtpReplyReader whole;
  whole.Feed(wire);
  const std::vector<Seen> expected = Drain(whole);

  FtpReplyReader pieces;
  std::vector<Seen> got;
  unsigned state = seed * 2654435761u + 1;
  for (size_t at = 0; at < wire.size();) {
    state = state * 1103515245u + 12345u;
    const size_t length = std::min<size_t>(wire.size() - at, 1 + (state >> 16) % 17);
    pieces.Feed(wire.substr(at, length));
    at += length;
    // Lines are taken as they complete, as the client does between reads.
    for (auto& line : Drain(pieces)) got.push_back(std::move(line));
  }
  FUZZ_CHECK(got == expected);

  // A reset reader starts from nothing.
  whole.Feed(wire);
  whole.Reset();
  FUZZ_CHECK(!whole.Next());
  return 0;
}
