/*
 * Checks how a typed FTP address is split into host and port, with 21 as the default port, and how
 * the pair is written back as text. Rejected input must give no result and fill in a reason.
 */
#include "ftp/FtpHostName.h"

#include <gtest/gtest.h>

namespace devlift {
namespace {

TEST(ParseFtpHostName, ReadsHostAndPort) {
  struct Case {
    const char* name;
    const char* text;
    // Brackets are stripped from an IPv6 address, but a zone such as %eth0 stays part of the host.
    const char* host;
    uint16_t port;
  } cases[] = {
      {"name alone takes port 21", "device.local", "device.local", 21},
      {"name with port", "device.local:2121", "device.local", 2121},
      {"IPv4 with port", "10.0.0.7:21000", "10.0.0.7", 21000},
      {"bracketed IPv6 takes port 21", "[::1]", "::1", 21},
      {"bracketed IPv6 with port", "[fe80::1%eth0]:2121", "fe80::1%eth0", 2121},
      {"bare IPv6 is not split at its last colon", "2001:db8::21", "2001:db8::21", 21},
      {"blanks around are ignored", "  10.0.0.7:2121 ", "10.0.0.7", 2121},
      {"highest port", "h:65535", "h", 65535},
  };
  for (const auto& c : cases) {
    std::string error;
    auto parsed = ParseFtpHostName(c.text, &error);
    // Fatal because parsed is dereferenced next; the parser's own reason goes into the message.
    ASSERT_TRUE(parsed) << c.name << ": " << error;
    EXPECT_EQ(parsed->Host, c.host) << c.name;
    EXPECT_EQ(parsed->Port, c.port) << c.name;
  }
}

TEST(ParseFtpHostName, RejectsBadInputWithAReason) {
  struct Case {
    const char* name;
    // "device:0000000000021" would be 21 as a number, but is refused for its length.
    // "2001:db8::zz" has several colons, so it is read as an address and not as a host with a
    // port.
    const char* text;
  } cases[] = {
      {"empty", ""},
      {"blanks only", "   "},
      {"empty port", "device:"},
      {"port zero", "device:0"},
      {"port above 65535", "device:65536"},
      {"port with letters", "device:21x"},
      {"port far too long", "device:0000000000021"},
      {"no host before the port", ":21"},
      {"missing closing bracket", "[::1"},
      {"text after the bracket", "[::1]x"},
      {"empty port after bracket", "[::1]:"},
      {"name between brackets", "[device]:21"},
      {"empty brackets", "[]:21"},
      {"blank inside the name", "dev ice"},
      {"user part in the name", "tech@device"},
      {"letters in a bare IPv6 address", "2001:db8::zz"},
  };
  for (const auto& c : cases) {
    std::string error;
    auto parsed = ParseFtpHostName(c.text, &error);
    EXPECT_FALSE(parsed) << c.name << " gave " << (parsed ? parsed->Host : "");
    EXPECT_FALSE(error.empty()) << c.name << ": no reason given";
  }
}

TEST(FormatFtpHostPort, BracketsIPv6) {
  // Without brackets the port of an IPv6 address would run into its last group, as ::1:2121.
  EXPECT_EQ(FormatFtpHostPort({"10.0.0.7", 21}), "10.0.0.7:21");
  EXPECT_EQ(FormatFtpHostPort({"::1", 2121}), "[::1]:2121");
}

}  // namespace
}  // namespace devlift
