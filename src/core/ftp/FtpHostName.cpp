#include "ftp/FtpHostName.h"

#include <algorithm>

namespace devlift {

namespace {

std::optional<FtpHostPort> Fail(std::string* error, std::string why) {
  if (error) *error = std::move(why);
  return std::nullopt;
}

bool ValidHostChars(std::string_view host) {
  return std::all_of(host.begin(), host.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u > 32 && u != 127 && c != '[' && c != ']' && c != '/' && c != '@';
  });
}

std::optional<uint16_t> ParsePort(std::string_view text) {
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
  if (result.Host.empty()) return Fail(error, "No host name in \"" + std::string(original) + "\"");
  bool valid = ValidHostChars(result.Host);
  if (valid && result.Host.find(':') != std::string::npos) {
    std::string_view address = result.Host;
    address = address.substr(0, address.find('%'));  // a zone id may follow
    valid = address.find_first_not_of("0123456789abcdefABCDEF:.") == std::string_view::npos;
  }
  if (!valid) return Fail(error, "Invalid host name \"" + std::string(original) + "\"");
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

}  // namespace devlift
