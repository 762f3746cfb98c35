#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace devlift {

// One complete server reply (RFC 959 4.2).
struct FtpReply {
  // 100..599; 0 when the server sent a line that starts no reply.
  int Code = 0;
  // The reply's last line, raw bytes without its line end.
  std::string Text;

  bool Preliminary() const { return Code >= 100 && Code < 200; }
  bool Positive() const { return Code >= 200 && Code < 400; }
};

// Splits the bytes of a control connection into lines and the lines into
// replies. Every command of the client reads its replies through one of these.
//
// A line ends at LF, with or without CR before it, wherever the reads split
// the bytes. A multi-line reply ("ddd-" ... "ddd ") ends only on a line that
// carries its own code; lines in between are inner lines whatever they start
// with. A line longer than kMaxLineLength keeps its first kMaxLineLength bytes;
// the rest up to its line end is dropped, so memory stays bounded whatever the
// server sends.
class FtpReplyReader {
 public:
  static constexpr size_t kMaxLineLength = 8192;

  struct Line {
    std::string Text;               // raw bytes without line end
    std::optional<FtpReply> Reply;  // set on the line that ends a reply
  };

  void Feed(std::string_view bytes);
  // The next complete line in arrival order, or nothing while none is waiting.
  std::optional<Line> Next();
  // Forgets every byte and line (a new connection).
  void Reset();
  // Bytes arrived that no Next() took yet.
  bool Pending() const { return !partial_.empty() || !lines_.empty(); }

 private:
  void Append(std::string_view bytes);
  void CompleteLine();

  std::string partial_;
  bool partialTruncated_ = false;
  bool partialEndsWithCr_ = false;
  int openMultiLineCode_ = 0;
  std::deque<Line> lines_;
};

// The data address of a PASV reply.
struct FtpPassiveAddress {
  std::string Host;  // dotted IPv4 address as the server sent it
  uint16_t Port = 0;
};

// "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)": the six numbers are taken
// wherever they stand behind the code, with or without parentheses.
std::optional<FtpPassiveAddress> ParsePasvReply(std::string_view text);

// "229 Entering Extended Passive Mode (|||port|)" (RFC 2428): the port.
std::optional<uint16_t> ParseEpsvReply(std::string_view text);

// "213 12345" (RFC 3659 4): the size; blanks around it are allowed.
std::optional<uint64_t> ParseSizeReply(std::string_view text);

}  // namespace devlift
