/*
 * Checks the reading side of an FTP control connection on plain strings. Bytes go into
 * FtpReplyReader through Feed in pieces of any size, and Next gives back whole lines, marking
 * those that end a reply with its code. Because the reader remembers an unfinished line and an
 * open multi-line reply between calls, the cases cut the input at awkward places, overrun the line
 * cap and reset midway. The later tests cover the parsers that take a port, address or size out of
 * a single PASV, EPSV or SIZE reply.
 */
#include "ftp/FtpReplyReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace devlift {
namespace {

// Negative, so it can't be mistaken for a reply code or for the 0 of a line that is no reply.
constexpr int kInner = -1;  // the line does not end a reply

// Flattens what Next returns into text and one number, so a whole session compares as a list.
struct SeenLine {
  std::string Text;
  int EndsReply;  // the reply's code, 0 for a line that is no reply, kInner
  bool operator==(const SeenLine&) const = default;
};

// Lets GoogleTest print a mismatch as readable text instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const SeenLine& line) {
  return out << "{\"" << line.Text << "\", " << line.EndsReply << "}";
}

// Drains the reader after each Feed, so a line must come out as soon as its end has arrived, and
// anything kept from one read to the next has to live in the reader.
std::vector<SeenLine> ReadAll(const std::vector<std::string>& reads) {
  FtpReplyReader reader;
  std::vector<SeenLine> seen;
  for (const auto& bytes : reads) {
    reader.Feed(bytes);
    // Next gives nothing while the buffered bytes hold no complete line; that ends the inner loop
    // until more are fed.
    while (auto line = reader.Next()) {
      seen.push_back({line->Text, line->Reply ? line->Reply->Code : kInner});
      if (line->Reply) {
        EXPECT_EQ(line->Reply->Text, line->Text) << "a reply's text is its last line";
      }
    }
  }
  return seen;
}

TEST(FtpReplyReader, SplitsWireBytesIntoLinesAndReplies) {
  struct Case {
    const char* name;
    // The pieces as they arrive from the network. A cut may fall inside a code or between CR and
    // LF, so "226-a\r\n22" followed by "6 End\r\n" must still end the 226 reply.
    std::vector<std::string> reads;
    // A case that expects nothing has an unfinished line, which must be held back rather than
    // returned.
    std::vector<SeenLine> expected;
  } cases[] = {
      {"preliminary 125 is a reply of its own, the final follows",
       {"125 Sending report.\r\n226 Done.\r\n"},
       {{"125 Sending report.", 125}, {"226 Done.", 226}}},
      {"multi-line reply ends only on its own code",
       {"226-MLXOS 4.20 x\r\n125 inner with other code\r\n200-inner with dash\r\n226-own code with dash\r\n"
        "plain inner\r\n\r\n226 End\r\n"},
       {{"226-MLXOS 4.20 x", kInner},
        {"125 inner with other code", kInner},
        {"200-inner with dash", kInner},
        {"226-own code with dash", kInner},
        {"plain inner", kInner},
        {"", kInner},
        {"226 End", 226}}},
      {"own code inside an inner line does not end it",
       {"226-a\r\n x 226 y\r\n226 z\r\n"},
       {{"226-a", kInner}, {" x 226 y", kInner}, {"226 z", 226}}},
      {"multi-line preliminary reply, then the final",
       {"150-a\r\nb\r\n150 c\r\n226 d\r\n"},
       {{"150-a", kInner}, {"b", kInner}, {"150 c", 150}, {"226 d", 226}}},
      {"bare LF ends a line", {"220 Hi\n331 Pw\n"}, {{"220 Hi", 220}, {"331 Pw", 331}}},
      {"CRLF split across reads leaves no CR in the line",
       {"220 Hello\r", "\n331 x\r\n"},
       {{"220 Hello", 220}, {"331 x", 331}}},
      {"line split into many reads", {"2", "20 Hel", "lo", "\r", "\n"}, {{"220 Hello", 220}}},
      {"end of a multi-line reply split inside its code",
       {"226-a\r\n22", "6 End\r\n"},
       {{"226-a", kInner}, {"226 End", 226}}},
      {"a CR inside a line stays", {"220 a\rb\r\n"}, {{"220 a\rb", 220}}},
      {"a CR that ends a read but not the line stays", {"220 a\r", "b\n"}, {{"220 a\rb", 220}}},
      {"raw bytes above 0x7f pass unchanged",
       {"226-CPU \x93Rack\x94\r\n226 End\r\n"},
       {{"226-CPU \x93Rack\x94", kInner}, {"226 End", 226}}},
      {"code alone is a complete reply", {"220\r\n"}, {{"220", 220}}},
      {"code alone ends a multi-line reply", {"226-a\r\n226\r\n"}, {{"226-a", kInner}, {"226", 226}}},
      {"code glued to text is no reply", {"220x\r\n"}, {{"220x", 0}}},
      {"text without a code is no reply", {"hello\r\n"}, {{"hello", 0}}},
      {"first digit outside 1-5 is no reply", {"600 x\r\n"}, {{"600 x", 0}}},
      {"stray empty line between replies is dropped", {"\r\n220 ok\r\n"}, {{"220 ok", 220}}},
      {"a line without its end waits", {"220 partial"}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadAll(c.reads), c.expected) << c.name;
}

TEST(FtpReplyReader, CapsAnOverlongLineAndRecovers) {
  // The cap counts the code and its blank too: "226 " takes 4 bytes, leaving cap - 4 for the text.
  const size_t cap = FtpReplyReader::kMaxLineLength;
  struct Case {
    const char* name;
    std::string line;  // without line end
    std::string lineEnd;
    // The first cap bytes at most, without the line end. With cap - 5 letters the text is cap - 1
    // long, so the CR is the last byte that still fits and has to be removed all the same.
    std::string expected;
  } cases[] = {
      {"a megabyte line keeps its first bytes", "226 " + std::string(1 << 20, 'x'), "\r\n",
       "226 " + std::string(cap - 4, 'x')},
      {"a line of exactly the cap is kept whole", "226 " + std::string(cap - 4, 'y'), "\r\n",
       "226 " + std::string(cap - 4, 'y')},
      {"a CR that falls inside the cap is still stripped", "226 " + std::string(cap - 5, 'z'), "\r\n",
       "226 " + std::string(cap - 5, 'z')},
      {"cut at the cap, ending in bare LF", "226 " + std::string(cap + 10, 'w'), "\n",
       "226 " + std::string(cap - 4, 'w')},
  };
  for (const auto& c : cases) {
    FtpReplyReader reader;
    std::string wire = c.line + c.lineEnd + "221 next\r\n";
    // The megabyte line arrives in more than a thousand pieces, so the cap must hold across calls,
    // and the bytes past it must be skipped until the LF.
    for (size_t pos = 0; pos < wire.size(); pos += 1000) reader.Feed(std::string_view(wire).substr(pos, 1000));
    auto first = reader.Next();
    ASSERT_TRUE(first) << c.name;
    EXPECT_EQ(first->Text.size(), c.expected.size()) << c.name;
    EXPECT_EQ(first->Text, c.expected) << c.name;
    ASSERT_TRUE(first->Reply) << c.name;
    EXPECT_EQ(first->Reply->Code, 226) << c.name;
    // Skipping must stop at the long line's own end; if it ran on, this reply would be swallowed.
    auto second = reader.Next();
    ASSERT_TRUE(second) << c.name << ": the line after the long one is lost";
    EXPECT_EQ(second->Text, "221 next") << c.name;
  }
}

TEST(FtpReplyReader, ResetForgetsAnOpenReply) {
  FtpReplyReader reader;
  // Leaves both kinds of state behind: an open 226 reply and a line without its end. If the half
  // line survived Reset, the next text would read "half a li220 fresh".
  reader.Feed("226-open\r\nhalf a li");
  reader.Reset();
  reader.Feed("220 fresh\r\n");
  auto line = reader.Next();
  ASSERT_TRUE(line);
  EXPECT_EQ(line->Text, "220 fresh");
  // If only the open reply survived, the line would come out right but count as an inner line of
  // 226.
  ASSERT_TRUE(line->Reply) << "still inside the old multi-line reply";
  EXPECT_EQ(line->Reply->Code, 220);
}

TEST(ParsePasvReply, FindsTheSixNumbers) {
  struct Case {
    const char* name;
    const char* text;
    bool valid;
    const char* host;
    // The last two numbers as high and low byte: 4,1 gives 4 * 256 + 1 = 1025, and 200,10 gives
    // 51210.
    uint16_t port;
  } cases[] = {
      {"usual form", "227 Entering Passive Mode (127,0,0,1,4,1).", true, "127.0.0.1", 1025},
      {"without parentheses", "227 =10,1,2,3,200,10", true, "10.1.2.3", 51210},
      {"digits before the numbers", "227 Mode 1 (192,168,0,9,0,21)", true, "192.168.0.9", 21},
      {"number above 255", "227 Entering Passive Mode (127,0,0,1,256,1)", false, "", 0},
      {"four-digit number", "227 Entering Passive Mode (1270,0,0,1,4,1)", false, "", 0},
      {"five numbers only", "227 Entering Passive Mode (127,0,0,1,4)", false, "", 0},
      {"port zero", "227 Entering Passive Mode (127,0,0,1,0,0)", false, "", 0},
      {"no numbers", "227 Entering Passive Mode", false, "", 0},
      {"the code is not a number of the address", "227,1,2,3,4,5", false, "", 0},
  };
  for (const auto& c : cases) {
    auto parsed = ParsePasvReply(c.text);
    ASSERT_EQ(parsed.has_value(), c.valid) << c.name;
    // For a refused reply there is nothing to compare. "227,1,2,3,4,5" is one of them: it has six
    // numbers only if the reply code is counted in.
    if (!parsed) continue;
    EXPECT_EQ(parsed->Host, c.host) << c.name;
    EXPECT_EQ(parsed->Port, c.port) << c.name;
  }
}

TEST(ParseEpsvReply, ReadsThePortBetweenDelimiters) {
  struct Case {
    const char* name;
    const char* text;
    // nullopt where the reply must be refused: a port outside 1 to 65535, a filled address field,
    // missing parentheses, or delimiters that are not all the same character.
    std::optional<uint16_t> port;
  } cases[] = {
      {"usual form", "229 Entering Extended Passive Mode (|||6446|)", 6446},
      {"other delimiter", "229 Entering Extended Passive Mode (!!!21!)", 21},
      {"highest port", "229 ok (|||65535|)", 65535},
      {"port above 65535", "229 ok (|||65536|)", std::nullopt},
      {"port zero", "229 ok (|||0|)", std::nullopt},
      {"address fields not empty", "229 ok (|2|::1|5000|)", std::nullopt},
      {"mixed delimiters at the end", "229 ok (|||5000!)", std::nullopt},
      {"mixed delimiters at the start", "229 ok (!|!5000!)", std::nullopt},
      {"no closing parenthesis", "229 ok (|||5000|", std::nullopt},
      {"no parentheses", "229 ok |||5000|", std::nullopt},
      {"no port", "229 ok (||||)", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseEpsvReply(c.text), c.port) << c.name;
}

TEST(ParseSizeReply, ReadsTheSizeAfter213) {
  struct Case {
    const char* name;
    const char* text;
    // The whole unsigned 64-bit range is valid. One past the largest value has to be refused,
    // since wrapping round would report an empty file.
    std::optional<uint64_t> size;
  } cases[] = {
      {"usual form", "213 4096", 4096},
      {"empty file", "213 0", 0},
      {"blanks around the number", "213   77  ", 77},
      {"beyond 4 GiB", "213 5000000000", 5000000000ull},
      {"largest 64-bit size", "213 18446744073709551615", 18446744073709551615ull},
      {"one past the largest", "213 18446744073709551616", std::nullopt},
      {"another code", "200 4096", std::nullopt},
      {"multi-line form", "213-4096", std::nullopt},
      {"no number", "213 ", std::nullopt},
      {"code alone", "213", std::nullopt},
      {"text after the number", "213 4096 bytes", std::nullopt},
      {"negative", "213 -1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseSizeReply(c.text), c.size) << c.name;
}

}  // namespace
}  // namespace devlift
