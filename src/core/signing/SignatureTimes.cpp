/*
 * Reads the signing time from a trusted comment and compares it with the one stored for the same
 * key and name. A check takes the lock, parses the store file into records and looks for the
 * matching one. It then raises, returns a note without storing, or updates the record and writes
 * the list back. The lock spans reading and writing, so that processes taking turns do not lose
 * each other's times.
 */
#include "signing/SignatureTimes.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <sstream>
#include <vector>

#include "files/FileLock.h"
#include "files/Files.h"

namespace devlift {

namespace {

constexpr char kHeader[] =
    "# The newest signature time taken per trusted key and descriptor: key ID, seconds since 1970, name.\n";
constexpr char kGoBack[] =
    "To go back to it on purpose, run with --allow-older-signature or set AllowOlderSignature=1 in [Update] of "
    "settings.ini";

struct KeptTime {
  std::string KeyId;
  int64_t Seconds = 0;
  std::string Name;
};

// The whole text must be one non-negative decimal number: "", "12x", "-5" and a value too large
// for int64_t all give nullopt.
std::optional<int64_t> Seconds(std::string_view text) {
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

// "KEYID<TAB>SECONDS<TAB>NAME" lines; a line that is not one is dropped.
std::vector<KeptTime> Parse(const std::string& text) {
  std::vector<KeptTime> kept;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const size_t first = line.find('\t');
    // Without a first tab npos is passed on as it is; npos + 1 would wrap to 0 and search the line
    // from its start.
    const size_t second = first == std::string::npos ? first : line.find('\t', first + 1);
    if (line.empty() || line[0] == '#' || second == std::string::npos) continue;
    // For "AB\t17\tx.ini" first is 2 and second is 5, so two characters from position 3 give "17".
    // The name is all that follows the second tab, further tabs included.
    if (const auto seconds = Seconds(std::string_view(line).substr(first + 1, second - first - 1)))
      kept.push_back({line.substr(0, first), *seconds, line.substr(second + 1)});
  }
  return kept;
}

// Writes the fixed header and the parsed records only, so whatever Parse skipped is gone after the
// next store.
std::string Render(const std::vector<KeptTime>& kept) {
  std::string text = kHeader;
  for (const auto& time : kept) text += time.KeyId + "\t" + std::to_string(time.Seconds) + "\t" + time.Name + "\n";
  return text;
}

// "2026-12-15 19:57:50 UTC": the same for every technician, wherever they are.
std::string TimeText(int64_t seconds) {
  const auto time = static_cast<std::time_t>(seconds);
  std::tm utc{};
  char text[32] = "";
  // A number of seconds whose year does not fit std::tm makes gmtime_r fail; the bare number is
  // shown then.
  if (!gmtime_r(&time, &utc) || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc) == 0)
    return std::to_string(seconds) + " s";
  return text;
}

}  // namespace

std::optional<int64_t> SignedTimestamp(const std::string& trustedComment) {
  std::istringstream fields(trustedComment);
  // The first field starting with "timestamp:" (10 characters) decides: if its value is malformed,
  // no later field is tried.
  for (std::string field; std::getline(fields, field, '\t');)
    if (field.rfind("timestamp:", 0) == 0) return Seconds(std::string_view(field).substr(10));
  return std::nullopt;
}

std::string CheckSignatureTime(const SignatureTimePolicy& policy, const MinisignKeyId& key, const std::string& name,
                               const std::string& trustedComment) {
  if (policy.StoreFile.empty()) return {};
  // A verified name is a field of a one-line comment; this keeps the file's lines whole whatever comes.
  if (name.find('\n') != std::string::npos)
    throw SignatureError("The signature of a descriptor names a file with a line break");
  const auto signedAt = SignedTimestamp(trustedComment);
  // Held until the function returns or raises, so the comparison and the store below see the same
  // list.
  const FileLock lock(policy.StoreFile + ".lock");
  auto kept = Parse(ReadWholeFile(policy.StoreFile).value_or(""));
  const std::string keyId = KeyIdText(key);
  const auto found = std::find_if(kept.begin(), kept.end(),
                                  [&](const KeptTime& time) { return time.KeyId == keyId && time.Name == name; });
  // None of these branches stores anything: a signature without a timestamp leaves the kept time
  // as it was, even when it is taken.
  if (!signedAt) {
    if (found == kept.end())
      return "The signature of " + name + " carries no timestamp: an older one served later cannot be told apart";
    if (!policy.AllowOlder)
      throw SignatureError(
          "The signature of " + name + " carries no timestamp, but one signed at " + TimeText(found->Seconds) +
          " was taken before: it may be an older descriptor served in place of a newer one. " + kGoBack);
    return "The signature of " + name + " carries no timestamp; taken, as older signatures are allowed";
  }
  std::string note;
  // An equal time passes, so the same descriptor can be checked again. With 200 kept, 200 and 300
  // are taken, while 199 raises unless AllowOlder is set.
  if (found != kept.end() && *signedAt < found->Seconds) {
    if (!policy.AllowOlder)
      throw SignatureError(name + " is signed at " + TimeText(*signedAt) +
                           ", before the one taken already, signed at " + TimeText(found->Seconds) +
                           ": the server offers an older descriptor in place of a newer one. " + kGoBack);
    note = name + " is signed at " + TimeText(*signedAt) + ", before the one taken already, signed at " +
           TimeText(found->Seconds) + "; taken, as older signatures are allowed";
  }
  if (found == kept.end())
    kept.push_back({keyId, *signedAt, name});
  else
    found->Seconds = *signedAt;
  StoreIfChanged(policy.StoreFile, Render(kept));
  return note;
}

}  // namespace devlift
