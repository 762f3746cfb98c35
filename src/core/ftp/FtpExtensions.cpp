/*
 * Turns the text replies to FEAT, HASH and XCRC into structs and numbers. The parsers cut a line
 * into words with NextWord, whose position argument carries on from one word to the next, and
 * compare words without case. ParseFeatReply fills the FtpFeatures that Offers and OffersHash
 * later search. ParseHashReply and ParseXcrcReply each take one final reply line and give nothing
 * unless its code and fields pass their checks. No state is kept between calls.
 */
#include "ftp/FtpExtensions.h"

#include <strings.h>

#include <algorithm>
#include <cctype>

namespace devlift {

namespace {

std::string_view Trimmed(std::string_view text) {
  size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

std::string Upper(std::string_view text) {
  std::string upper(text);
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

// The sizes are compared first because strncasecmp reads up to a.size() bytes from both sides, and
// a string_view has no terminator that would stop it in a shorter b.
bool SameWord(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The next blank-separated word of text from pos; pos moves behind it.
std::string_view NextWord(std::string_view text, size_t& pos) {
  size_t start = text.find_first_not_of(' ', pos);
  if (start == std::string_view::npos) {
    pos = text.size();
    return {};
  }
  size_t end = text.find(' ', start);
  if (end == std::string_view::npos) end = text.size();
  pos = end;
  return text.substr(start, end - start);
}

bool AllHex(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// At most 19 digits are taken: the largest such number, 9999999999999999999, still fits in 64
// bits, so the loop needs no overflow check. A sign or a blank gives nothing.
std::optional<uint64_t> Number(std::string_view text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

// The line is a reply of code ("ddd "), not one of its inner lines.
bool HasCode(std::string_view text, std::string_view code) {
  return text.size() >= 4 && text.substr(0, 3) == code && text[3] == ' ';
}

// Hex digits each known algorithm's digest has; 0: any even count.
size_t DigestLength(std::string_view algorithm) {
  if (SameWord(algorithm, "CRC32")) return 8;
  if (SameWord(algorithm, "MD5")) return 32;
  if (SameWord(algorithm, "SHA-1")) return 40;
  if (SameWord(algorithm, "SHA-256")) return 64;
  if (SameWord(algorithm, "SHA-512")) return 128;
  return 0;
}

}  // namespace

bool FtpFeatures::Offers(std::string_view feature) const {
  return std::any_of(Lines.begin(), Lines.end(), [&](const std::string& line) {
    size_t pos = 0;
    return SameWord(NextWord(line, pos), feature);
  });
}

bool FtpFeatures::OffersHash(std::string_view algorithm) const {
  return std::any_of(HashAlgorithms.begin(), HashAlgorithms.end(),
                     [&](const std::string& offered) { return SameWord(offered, algorithm); });
}

FtpFeatures ParseFeatReply(const std::vector<std::string>& lines) {
  FtpFeatures features;
  // The code is checked on the last line alone. A reply of just one line can pass and then leaves
  // Lines empty.
  if (lines.empty() || lines.back().size() < 3 || lines.back().compare(0, 3, "211") != 0) return features;
  features.Answered = true;
  // The first and the last line carry the code; the features stand between.
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    std::string_view line = Trimmed(lines[i]);
    if (line.empty()) continue;
    features.Lines.emplace_back(line);
    size_t pos = 0;
    std::string_view name = NextWord(line, pos);
    if (SameWord(name, "XCRC")) features.Xcrc = true;
    if (!SameWord(name, "HASH")) continue;
    // NextWord left pos behind "HASH". From "HASH SHA-256*;SHA-1" the list is thus
    // "SHA-256*;SHA-1": both names are stored and HashSelected becomes "SHA-256".
    std::string_view list = Trimmed(line.substr(pos));
    while (!list.empty()) {
      size_t end = list.find(';');
      std::string_view entry = Trimmed(list.substr(0, end));
      // The case without ';' must be split off: npos + 1 wraps to 0, which would hand back the
      // same list and loop forever.
      list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
      bool selected = !entry.empty() && entry.back() == '*';
      if (selected) entry.remove_suffix(1);
      if (entry.empty()) continue;
      features.HashAlgorithms.push_back(Upper(entry));
      if (selected) features.HashSelected = Upper(entry);
    }
  }
  return features;
}

std::optional<FtpHash> ParseHashReply(std::string_view text) {
  if (!HasCode(text, "213")) return std::nullopt;
  size_t pos = 4;
  std::string_view algorithm = NextWord(text, pos);
  std::string_view range = NextWord(text, pos);
  std::string_view hex = NextWord(text, pos);
  size_t dash = range.find('-');
  // The dash must be known before the range is cut in two below; with npos the second substr would
  // start at 0 and read the whole word again.
  if (algorithm.empty() || dash == std::string_view::npos || !AllHex(hex) || hex.size() % 2 != 0) return std::nullopt;
  auto start = Number(range.substr(0, dash));
  auto end = Number(range.substr(dash + 1));
  size_t expected = DigestLength(algorithm);
  // Start and end may be equal. A known algorithm must bring its exact digit count, while an
  // unknown one passes with any even count.
  if (!start || !end || *end < *start || (expected != 0 && hex.size() != expected)) return std::nullopt;
  FtpHash hash;
  hash.Algorithm = Upper(algorithm);
  hash.Start = *start;
  hash.End = *end;
  hash.Hex.reserve(hex.size());
  for (char c : hex) hash.Hex.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return hash;
}

std::optional<uint32_t> ParseXcrcReply(std::string_view text) {
  if (!HasCode(text, "250")) return std::nullopt;
  size_t pos = 4;
  std::string_view word = NextWord(text, pos);
  if (SameWord(word, "CRC32")) word = NextWord(text, pos);
  // A bare "0x" is left whole, so that AllHex refuses it for its 'x'.
  if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) word.remove_prefix(2);
  // Eight hex digits fill 32 bits exactly, so the shifts below push nothing out. Fewer digits
  // count as having leading zeros: "0x1F" gives 31.
  if (!AllHex(word) || word.size() > 8) return std::nullopt;
  uint32_t crc = 0;
  for (char c : word) {
    int digit =
        std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
    crc = crc << 4 | static_cast<uint32_t>(digit);
  }
  return crc;
}

}  // namespace devlift
