/*
 * Splits an address text into host and port and writes such a pair back as text. ParseFtpHostName
 * finds the end of the host by brackets and the number of colons, then checks the host's
 * characters and the port. DeviceAddressKey builds on it and adds lower case and one IPv6
 * spelling, so that different ways to write an address meet in one key. A colon in Host marks IPv6
 * in all these functions; the parser lets one in only from brackets or from a text with several
 * colons.
 */
#include "ftp/FtpHostName.h"

#include <arpa/inet.h>

#include <algorithm>

namespace devlift {

namespace {

std::optional<FtpHostPort> Fail(std::string* error, std::string why) {
  if (error) *error = std::move(why);
  return std::nullopt;
}

// Changes A to Z only, whatever the locale; bytes above 127 stay as they are.
std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

// The IPv6 address in one spelling ("[0:0::1]" -> "[::1]"), an IPv4-mapped
// one as the IPv4 address it reaches; the text itself when it is no address.
std::string CanonicalIpv6(const std::string& host) {
  // A zone id ("%eth0") names a link, so it stays in the comparison.
  const size_t percent = host.find('%');
  const std::string address = host.substr(0, percent);
  const std::string zone = percent == std::string::npos ? "" : host.substr(percent);
  in6_addr binary{};
  char text[INET6_ADDRSTRLEN] = {};
  // The parser checks only which characters an IPv6 host has, so a text such as "1:2:3" gets this
  // far. It keeps its own spelling in brackets.
  if (inet_pton(AF_INET6, address.c_str(), &binary) != 1) return "[" + host + "]";
  if (IN6_IS_ADDR_V4MAPPED(&binary) && zone.empty() && inet_ntop(AF_INET, &binary.s6_addr[12], text, sizeof text))
    return text;
  if (!inet_ntop(AF_INET6, &binary, text, sizeof text)) return "[" + host + "]";
  return "[" + std::string(text) + zone + "]";
}

bool ValidHostChars(std::string_view host) {
  return std::all_of(host.begin(), host.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    // Refuses blanks, control characters and the marks that delimit parts of an address. Bytes
    // above 127 pass.
    return u > 32 && u != 127 && c != '[' && c != ']' && c != '/' && c != '@';
  });
}

std::optional<uint16_t> ParsePort(std::string_view text) {
  // Five digits cannot overflow value. Leading zeros count as digits: "00021" is 21, "000021" is
  // refused.
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value == 0 || value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

}  // namespace

std::optional<FtpHostPort> ParseFtpHostName(std::string_view text, std::string* error) {
  std::string_view original = text;
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (text.empty()) return Fail(error, "No host name given");

  FtpHostPort result;
  std::string_view portText;
  bool hasPort = false;
  if (text.front() == '[') {
    size_t close = text.find(']');
    if (close == std::string_view::npos)
      return Fail(error, "Missing ']' in host name \"" + std::string(original) + "\"");
    result.Host = std::string(text.substr(1, close - 1));
    std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return Fail(error, "Unexpected text after ']' in \"" + std::string(original) + "\"");
      portText = rest.substr(1);
      hasPort = true;
    }
    if (result.Host.find(':') == std::string::npos)
      return Fail(error, "Only an IPv6 address goes between brackets: \"" + std::string(original) + "\"");
  } else {
    size_t first = text.find(':');
    // With a second colon the whole text is the host: "fe80::1:21" keeps the default port, and its
    // last group is not read as one. Brackets are needed to give an IPv6 address a port.
    if (first != std::string_view::npos && text.find(':', first + 1) != std::string_view::npos) {
      result.Host = std::string(text);  // bare IPv6 address, default port
    } else if (first != std::string_view::npos) {
      result.Host = std::string(text.substr(0, first));
      portText = text.substr(first + 1);
      hasPort = true;
    } else {
      result.Host = std::string(text);
    }
  }
  // Catches ":21", where nothing stands before the colon.
  if (result.Host.empty()) return Fail(error, "No host name in \"" + std::string(original) + "\"");
  bool valid = ValidHostChars(result.Host);
  if (valid && result.Host.find(':') != std::string::npos) {
    std::string_view address = result.Host;
    address = address.substr(0, address.find('%'));  // a zone id may follow
    valid = address.find_first_not_of("0123456789abcdefABCDEF:.") == std::string_view::npos;
  }
  if (!valid) return Fail(error, "Invalid host name \"" + std::string(original) + "\"");
  // The flag, not an empty portText, decides: "host:" has an empty port and is refused instead of
  // falling back to the default.
  if (hasPort) {
    auto port = ParsePort(portText);
    if (!port) return Fail(error, "Invalid port in \"" + std::string(original) + "\" (1 to 65535)");
    result.Port = *port;
  }
  return result;
}

std::string FormatFtpHostPort(const FtpHostPort& address) {
  bool isV6 = address.Host.find(':') != std::string::npos;
  return (isV6 ? "[" + address.Host + "]" : address.Host) + ":" + std::to_string(address.Port);
}

std::string DeviceAddressKey(std::string_view address) {
  const auto parsed = ParseFtpHostName(address);
  if (!parsed) {
    const size_t first = address.find_first_not_of(" \t");
    const size_t last = address.find_last_not_of(" \t");
    return first == std::string_view::npos ? "" : LowerAscii(address.substr(first, last - first + 1));
  }
  std::string host = LowerAscii(parsed->Host);
  if (host.find(':') != std::string::npos) host = CanonicalIpv6(host);
  return host + ":" + std::to_string(parsed->Port);
}

}  // namespace devlift
