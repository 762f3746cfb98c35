/*
 * Assembles control connection bytes into lines and replies, and reads the values out of single
 * reply texts. Feed cuts at each LF, Append collects the pieces in partial_, and CompleteLine
 * classifies the finished line and queues it for Next. openMultiLineCode_ carries an open
 * multi-line reply from one line to the next. The Parse functions at the end are independent of
 * the reader's state and return nothing on text that does not fit.
 */
#include "ftp/FtpReplyReader.h"

namespace devlift {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The reply code a line starts with, or 0.
int LeadingCode(std::string_view line) {
  if (line.size() < 3 || line[0] < '1' || line[0] > '5' || !IsDigit(line[1]) || !IsDigit(line[2])) return 0;
  return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

// A number of at most maxDigits digits at pos, not above maxValue; pos moves behind it.
std::optional<unsigned> ReadNumber(std::string_view text, size_t& pos, size_t maxDigits, unsigned maxValue) {
  // A digit left over after maxDigits makes the read fail, so "2555" is not taken as 255 followed
  // by 5. On failure pos may already have moved.
  size_t start = pos;
  unsigned value = 0;
  while (pos < text.size() && IsDigit(text[pos]) && pos - start < maxDigits) value = value * 10 + (text[pos++] - '0');
  if (pos == start || (pos < text.size() && IsDigit(text[pos])) || value > maxValue) return std::nullopt;
  return value;
}

}  // namespace

void FtpReplyReader::Feed(std::string_view bytes) {
  while (!bytes.empty()) {
    size_t lf = bytes.find('\n');
    // The tail without LF waits in partial_ until a later Feed brings the rest.
    if (lf == std::string_view::npos) {
      Append(bytes);
      return;
    }
    Append(bytes.substr(0, lf));
    CompleteLine();
    bytes.remove_prefix(lf + 1);
  }
}

void FtpReplyReader::Append(std::string_view bytes) {
  // CR and LF can arrive in separate reads. The piece before the LF is then empty and must leave
  // partialEndsWithCr_ as the earlier read set it.
  if (bytes.empty()) return;
  partialEndsWithCr_ = bytes.back() == '\r';
  // partial_ never grows beyond kMaxLineLength, so this subtraction cannot wrap.
  size_t room = kMaxLineLength - partial_.size();
  if (bytes.size() > room) {
    partial_.append(bytes.substr(0, room));
    partialTruncated_ = true;
  } else {
    partial_.append(bytes);
  }
}

void FtpReplyReader::CompleteLine() {
  Line line;
  // The swap also leaves partial_ empty for the next line.
  line.Text.swap(partial_);
  // When the line was cut, its CR lay beyond the kept bytes.
  if (partialEndsWithCr_ && !partialTruncated_) line.Text.pop_back();
  partialTruncated_ = false;
  partialEndsWithCr_ = false;

  int code = LeadingCode(line.Text);
  // A line of just three digits counts as if a blank followed, so a bare "226" is a full reply.
  char separator = line.Text.size() > 3 ? line.Text[3] : ' ';
  // Inside an open "211-" reply a line "226 x" is queued without a Reply, and empty lines are kept
  // as well.
  if (openMultiLineCode_ != 0) {
    if (code == openMultiLineCode_ && separator == ' ') {
      line.Reply = FtpReply{code, line.Text};
      openMultiLineCode_ = 0;
    }
  } else if (code != 0 && separator == '-') {
    openMultiLineCode_ = code;
  } else if (code != 0 && separator == ' ') {
    line.Reply = FtpReply{code, line.Text};
  } else if (line.Text.empty()) {
    return;  // a stray empty line between replies carries nothing
  } else {
    line.Reply = FtpReply{0, line.Text};
  }
  lines_.push_back(std::move(line));
}

std::optional<FtpReplyReader::Line> FtpReplyReader::Next() {
  if (lines_.empty()) return std::nullopt;
  Line line = std::move(lines_.front());
  lines_.pop_front();
  return line;
}

void FtpReplyReader::Reset() {
  partial_.clear();
  partialTruncated_ = false;
  partialEndsWithCr_ = false;
  openMultiLineCode_ = 0;
  lines_.clear();
}

std::optional<FtpPassiveAddress> ParsePasvReply(std::string_view text) {
  if (text.size() < 4) return std::nullopt;
  for (size_t start = 4; start < text.size(); ++start) {
    // Starts only at the first digit of a number, so a failed try on "12" is not repeated on its
    // "2".
    if (!IsDigit(text[start]) || IsDigit(text[start - 1])) continue;
    size_t pos = start;
    unsigned parts[6];
    bool complete = true;
    for (int i = 0; i < 6 && complete; ++i) {
      auto value = ReadNumber(text, pos, 3, 255);
      if (!value || (i < 5 && (pos >= text.size() || text[pos] != ','))) {
        complete = false;
        break;
      }
      parts[i] = *value;
      if (i < 5) ++pos;
    }
    if (!complete) continue;
    // The port comes as high and low byte: "4,1" is 4 * 256 + 1 = 1025. Both are at most 255, so
    // the result fits 16 bits.
    uint16_t port = static_cast<uint16_t>(parts[4] * 256 + parts[5]);
    if (port == 0) return std::nullopt;
    FtpPassiveAddress address;
    address.Host = std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]) + "." +
                   std::to_string(parts[3]);
    address.Port = port;
    return address;
  }
  return std::nullopt;
}

std::optional<uint16_t> ParseEpsvReply(std::string_view text) {
  size_t open = text.find('(');
  if (open == std::string_view::npos || open + 4 >= text.size()) return std::nullopt;
  char delimiter = text[open + 1];
  // A digit as delimiter could not be told from the port's own digits.
  if (delimiter < 33 || delimiter > 126 || IsDigit(delimiter)) return std::nullopt;
  if (text[open + 2] != delimiter || text[open + 3] != delimiter) return std::nullopt;
  size_t pos = open + 4;
  auto port = ReadNumber(text, pos, 5, 65535);
  if (!port || *port == 0 || pos + 1 >= text.size() || text[pos] != delimiter || text[pos + 1] != ')')
    return std::nullopt;
  return static_cast<uint16_t>(*port);
}

std::optional<uint64_t> ParseSizeReply(std::string_view text) {
  if (LeadingCode(text) != 213 || (text.size() > 3 && text[3] != ' ')) return std::nullopt;
  size_t pos = text.find_first_not_of(' ', 3);
  size_t end = text.find_last_not_of(' ');
  if (pos == std::string_view::npos) return std::nullopt;
  uint64_t value = 0;
  for (; pos <= end; ++pos) {
    if (!IsDigit(text[pos])) return std::nullopt;
    unsigned digit = text[pos] - '0';
    // Tested before multiplying, since the product could wrap unnoticed: 18446744073709551615
    // passes, one more is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace devlift
