// The guard against a replayed older descriptor: the newest signature time
// taken per trusted key and descriptor name, kept in a file several
// processes change in turn.
#include "signing/SignatureTimes.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/TestSupport.h"

// Case rows name only the fields they use; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace devlift {
namespace {

// Two different key ids. Times are kept under the id, so one stored for kOther must not hold back
// a signature by kSite.
const MinisignKeyId kSite{1, 2, 3, 4, 5, 6, 7, 8};
const MinisignKeyId kOther{9, 9, 9, 9, 9, 9, 9, 9};

// Builds a trusted comment of tab-separated fields: "1000" and "a.ini" give timestamp:1000, a tab
// and file:a.ini. An empty timestamp leaves out the field and its tab, so the text then begins
// with file:.
std::string Comment(const std::string& timestamp, const std::string& file = "CV110.ini") {
  return (timestamp.empty() ? "" : "timestamp:" + timestamp + "\t") + "file:" + file;
}

// The field may stand anywhere in the comment, but its whole value up to the next tab or the end
// must be digits. So 12x is not read as 12, and neither an empty nor a negative value gives a
// time.
TEST(SignatureTimes, TheTimestampIsReadFromItsOwnField) {
  struct Case {
    const char* comment;
    std::optional<int64_t> seconds;
  } cases[] = {
      {"timestamp:1797337777\tfile:CV110.ini\thashed", 1797337777},
      {"file:CV110.ini\ttimestamp:12", 12},
      {"file:CV110.ini", std::nullopt},
      {"timestamp:\tfile:a", std::nullopt},
      {"timestamp:12x\tfile:a", std::nullopt},
      {"timestamp:-5\tfile:a", std::nullopt},
      {"a timestamp:12", std::nullopt},  // a field starts at a tab
  };
  for (const auto& c : cases) EXPECT_EQ(SignedTimestamp(c.comment), c.seconds) << c.comment;
}

// Each row first stores a time if it has one, then checks one signature, then probes what is kept.
// Storing and probing both go through CheckSignatureTime, so the table does not depend on how the
// file is laid out.
TEST(SignatureTimes, AnOlderSignatureIsRefusedUnlessGoingBackIsAllowed) {
  // A time stored before the check. Its key and name may differ from the checked ones, which the
  // last two rows use to show that both are part of what a time is kept under.
  struct Kept {
    MinisignKeyId key;
    std::string name;
    int64_t seconds;
  };
  struct Case {
    const char* name;
    std::optional<Kept> kept;  // kept before the check
    std::string timestamp;     // of the checked CV110.ini signature by kSite; empty: none
    bool allowOlder = false;
    std::string error;             // a part of the error; empty: taken
    std::string note;              // a part of the log line; empty: none
    std::optional<int64_t> after;  // what is kept for kSite and CV110.ini afterwards
  } cases[] = {
      {.name = "a first signature is kept", .timestamp = "1797337777", .after = 1797337777},
      {.name = "a newer one replaces it",
       .kept = Kept{kSite, "CV110.ini", 1700000000},
       .timestamp = "1797337777",
       .after = 1797337777},
      {.name = "the same one again is taken",
       .kept = Kept{kSite, "CV110.ini", 1797337777},
       .timestamp = "1797337777",
       .after = 1797337777},
      {.name = "a replayed older one is refused, naming both times",
       .kept = Kept{kSite, "CV110.ini", 1797337777},
       .timestamp = "1700000000",
       .error = "CV110.ini is signed at 2023-11-14 22:13:20 UTC, before the one taken already, signed at "
                "2026-12-15 12:29:37 UTC",
       .after = 1797337777},
      {.name = "going back on purpose takes the older one and keeps it",
       .kept = Kept{kSite, "CV110.ini", 1797337777},
       .timestamp = "1700000000",
       .allowOlder = true,
       .note = "taken, as older signatures are allowed",
       .after = 1700000000},
      {.name = "no timestamp while none was kept is taken and said", .timestamp = "", .note = "carries no timestamp"},
      {.name = "no timestamp once one was kept is refused",
       .kept = Kept{kSite, "CV110.ini", 1797337777},
       .timestamp = "",
       .error = "carries no timestamp, but one signed at 2026-12-15 12:29:37 UTC was taken before",
       .after = 1797337777},
      {.name = "a timestamp that is no number counts as none",
       .kept = Kept{kSite, "CV110.ini", 1797337777},
       .timestamp = "soon",
       .error = "carries no timestamp",
       .after = 1797337777},
      {.name = "another key's time does not count",
       .kept = Kept{kOther, "CV110.ini", 1797337777},
       .timestamp = "1700000000",
       .after = 1700000000},
      {.name = "another descriptor's time does not count",
       .kept = Kept{kSite, "CVAi64hd.ini", 1797337777},
       .timestamp = "1700000000",
       .after = 1700000000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder means an empty store, so no row sees the times of another.
    test::TempDir folder;
    const SignatureTimePolicy policy{.StoreFile = folder / "signature-times.txt", .AllowOlder = c.allowOlder};
    // The store is still empty here, so this time is taken as a first one, even though older
    // signatures are not allowed.
    if (c.kept)
      CheckSignatureTime({.StoreFile = policy.StoreFile, .AllowOlder = false}, c.kept->key, c.kept->name,
                         Comment(std::to_string(c.kept->seconds), c.kept->name));
    try {
      // A signature that is taken gives back a line for the log, or empty text when there is
      // nothing to say. The timestamp "soon" passes through Comment unchanged and is treated like
      // a missing one.
      const std::string note = CheckSignatureTime(policy, kSite, "CV110.ini", Comment(c.timestamp));
      // Reached when nothing was raised, so a row that expects an error fails here.
      EXPECT_TRUE(c.error.empty()) << "taken";
      if (c.note.empty())
        EXPECT_EQ(note, "");
      else
        EXPECT_NE(note.find(c.note), std::string::npos) << note;
    } catch (const SignatureError& error) {
      // Empty text is found in any string, so this line alone would let an unexpected error pass;
      // the next one catches it.
      EXPECT_NE(std::string(error.what()).find(c.error), std::string::npos) << error.what();
      EXPECT_FALSE(c.error.empty()) << error.what();
    }
    // What is kept shows in the next check: one second before it is refused.
    if (c.after) {
      // The same second may be taken again, so this would raise if a later time than the expected
      // one were kept.
      EXPECT_NO_THROW(CheckSignatureTime({.StoreFile = policy.StoreFile, .AllowOlder = false}, kSite, "CV110.ini",
                                         Comment(std::to_string(*c.after))));
      EXPECT_THROW(CheckSignatureTime({.StoreFile = policy.StoreFile, .AllowOlder = false}, kSite, "CV110.ini",
                                      Comment(std::to_string(*c.after - 1))),
                   SignatureError);
    } else {
      // A time of 1 lies before every time in the table, so it is accepted only while nothing is
      // kept for this key and name.
      EXPECT_NO_THROW(
          CheckSignatureTime({.StoreFile = policy.StoreFile, .AllowOlder = false}, kSite, "CV110.ini", Comment("1")))
          << "a time was kept";
    }
  }
}

// A default policy names no store, which turns the check off. The comment without a timestamp then
// gives no note either, whereas with a store the table expects one.
TEST(SignatureTimes, WithoutAStoreNothingIsCheckedOrWritten) {
  test::TempDir folder;
  EXPECT_EQ(CheckSignatureTime({}, kSite, "CV110.ini", Comment("")), "");
  EXPECT_TRUE(std::filesystem::is_empty(folder.Path()));
}

// Six processes each store fifteen names at time 1000 in one file, 90 entries in all. When they
// have ended, the parent looks for each entry by offering a signature one second older.
TEST(SignatureTimes, ProcessesCheckingAtOnceLoseNoTime) {
  // Each process keeps times of descriptors of its own; a change made
  // without the lock would be overwritten by another process's.
  test::TempDir folder;
  const std::string store = folder / "signature-times.txt";
  constexpr int kProcesses = 6, kNames = 15;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    // The child starts with a copy of the parent's memory, so it knows the store's path and its
    // own number p without being told.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int failed = 0;
      for (int n = 0; n < kNames; ++n) {
        const std::string name = "P" + std::to_string(p) + "-" + std::to_string(n) + ".ini";
        // An exception must not leave the child's branch: it would unwind into the copied test
        // runner and carry on there. It is counted instead and reported through the exit status.
        try {
          CheckSignatureTime({.StoreFile = store, .AllowOlder = false}, kSite, name, Comment("1000", name));
        } catch (...) {
          ++failed;
        }
      }
      // Ends the child without running destructors or exit handlers and without flushing copied
      // output buffers. Returning instead would destroy its copy of folder and continue as a
      // second test run. The count is at most 15, so it fits into an exit status.
      _exit(failed);
    }
    children.push_back(child);
  }
  // Every child is waited for before the store is probed, since an entry still to be written would
  // look like a lost one.
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit status has a meaning only if the child ended by itself, so WIFEXITED comes first; a
    // child killed by a signal fails the test as well.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int p = 0; p < kProcesses; ++p)
    for (int n = 0; n < kNames; ++n) {
      const std::string name = "P" + std::to_string(p) + "-" + std::to_string(n) + ".ini";
      // 999 is refused only if 1000 is still kept under this name. Had the entry been overwritten,
      // 999 would be the first time for the name and would be taken.
      EXPECT_THROW(CheckSignatureTime({.StoreFile = store, .AllowOlder = false}, kSite, name, Comment("999", name)),
                   SignatureError)
          << name << "'s time was lost";
    }
}

}  // namespace
}  // namespace devlift
