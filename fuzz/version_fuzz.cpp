// Version texts: ParseVersion either raises VersionFormatError or gives four
// fields; comparing two parsed versions is a strict order.
#include <optional>
#include <string>

#include "FuzzSupport.h"
#include "version/VersionNumber.h"

using namespace devlift;

namespace {

std::optional<TVersionNumber> Parse(const std::string& text) {
  try {
    TVersionNumber version = ParseVersion(text);
    for (int32_t field : version.Fields) FUZZ_CHECK(field >= -1 || text.find('-') != std::string::npos);
    return version;
  } catch (const VersionFormatError&) {
    return std::nullopt;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Two versions, split at the first line feed.
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\n');
  const auto a = Parse(input.substr(0, split));
  const auto b = split == std::string::npos ? a : Parse(input.substr(split + 1));
  if (!a || !b) return 0;

  FUZZ_CHECK(!IsNewerVersion(*a, *a));
  FUZZ_CHECK(MaskMatches(*a, *a));
  const bool aNewer = IsNewerVersion(*b, *a);
  const bool bNewer = IsNewerVersion(*a, *b);
  FUZZ_CHECK(!(aNewer && bNewer));
  FUZZ_CHECK(aNewer || bNewer || *a == *b);
  // The mask of nothing but wildcards matches every version.
  FUZZ_CHECK(MaskMatches(ParseVersion("*"), *a));
  return 0;
}
