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

}  // namespace devlift
