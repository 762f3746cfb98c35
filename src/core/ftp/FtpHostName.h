#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace devlift {

struct FtpHostPort {
  std::string Host;  // name or address, IPv6 without brackets
  uint16_t Port = 21;
};

// Reads "host", "host:port", "[v6]", "[v6]:port" or a bare IPv6 address
// (more than one colon, no port). Blanks around the text are ignored. On bad
// input returns nothing and says why in *error.
std::optional<FtpHostPort> ParseFtpHostName(std::string_view text, std::string* error = nullptr);

// "host:port", or "[v6]:port" for an IPv6 address: how messages name the peer.
std::string FormatFtpHostPort(const FtpHostPort& address);

// One text per device however its address is written: host names without
// case, the port always ("host:21"), IPv6 literals in one form ("[::1]:21",
// an IPv4-mapped one as the IPv4 address). No DNS lookup, so names that
// reach the same device through DNS stay apart. A malformed address is
// returned trimmed and in lower case, so it still equals itself.
std::string DeviceAddressKey(std::string_view address);

}  // namespace devlift
