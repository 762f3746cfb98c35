#include "PasswordFile.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>

namespace devlift::cli {

namespace {

// Far beyond any password; a file without line ends (/dev/zero) is not read to the end.
constexpr size_t kLongestLine = 4096;

// The first line without its line end.
std::string FirstLine(std::istream& in, const std::string& name) {
  std::string line;
  char c;
  while (in.get(c) && c != '\n') {
    if (line.size() == kLongestLine)
      throw std::runtime_error("the first line of " + name + " is longer than " + std::to_string(kLongestLine) +
                               " bytes");
    line += c;
  }
  if (in.bad()) throw std::runtime_error("cannot read " + name);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) throw std::runtime_error("the first line of " + name + " holds no password");
  return line;
}

}  // namespace

std::string ReadPasswordFile(const std::string& path) {
  if (path == "-") return FirstLine(std::cin, "standard input");
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) throw std::runtime_error("cannot read " + path + ": it is a folder");
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
  return FirstLine(file, path);
}

}  // namespace devlift::cli
