// devlift-verblock --write FILE --file-version X.Y.Z.W --copyright TEXT
// Replaces the version block at the end of FILE.
#include <cstdio>
#include <cstring>
#include <string>

#include "version/VersionInfo.h"

int main(int argc, char** argv) {
  std::string file, fileVersion, copyright;
  // Options come as name and value pairs, hence the step of two; an unknown pair is skipped, and
  // so is a last name without a value.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--write"))
      file = argv[i + 1];
    else if (!std::strcmp(argv[i], "--file-version"))
      fileVersion = argv[i + 1];
    else if (!std::strcmp(argv[i], "--copyright"))
      copyright = argv[i + 1];
  }
  if (file.empty() || fileVersion.empty()) {
    std::fprintf(stderr, "usage: devlift-verblock --write FILE --file-version VERSION [--copyright TEXT]\n");
    return 2;
  }
  if (!devlift::WriteVersionBlock(file, devlift::MakeProgramVersionBlock(fileVersion, copyright))) {
    std::fprintf(stderr, "devlift-verblock: cannot write the version block to %s\n", file.c_str());
    return 1;
  }
  return 0;
}
