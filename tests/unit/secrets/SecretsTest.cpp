// What the process does with a device or signing password: it leaves them out
// of the environment of every program it starts, and closes itself while it holds one.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "secrets/ChildEnvironment.h"
#include "secrets/SecretGuard.h"
#include "support/EnvGuard.h"
#include "support/ProcessPrivacy.h"

namespace devlift {
namespace {

// Walks the array up to its closing null pointer, as exec would, and copies the strings so they
// can be compared with Entries().
std::vector<std::string> FromEnvp(char* const* envp) {
  std::vector<std::string> entries;
  for (; *envp; ++envp) entries.emplace_back(*envp);
  return entries;
}

// The whole name before the first equals sign decides. V=DEVLIFT_PASSWORD=3 stays because its name
// is V, while DEVLIFT_PASSWORD goes even with no equals sign, and every occurrence is removed.
TEST(ChildEnvironment, LeavesOutThePasswordsAndKeepsEverythingElseInOrder) {
  struct Case {
    const char* name;
    std::vector<const char*> given;
    std::vector<std::string> kept;
  } cases[] = {
      {.name = "the password among others",
       .given = {"HOME=/home/t", "DEVLIFT_PASSWORD=Pw-7f3q", "PATH=/bin"},
       .kept = {"HOME=/home/t", "PATH=/bin"}},
      {.name = "an empty password", .given = {"DEVLIFT_PASSWORD=", "A=1"}, .kept = {"A=1"}},
      {.name = "a name without a value", .given = {"DEVLIFT_PASSWORD", "A=1"}, .kept = {"A=1"}},
      {.name = "names that only begin or end alike",
       .given = {"DEVLIFT_PASSWORD_FILE=/p", "XDEVLIFT_PASSWORD=1", "DEVLIFT_PASS=2", "V=DEVLIFT_PASSWORD=3"},
       .kept = {"DEVLIFT_PASSWORD_FILE=/p", "XDEVLIFT_PASSWORD=1", "DEVLIFT_PASS=2", "V=DEVLIFT_PASSWORD=3"}},
      {.name = "twice", .given = {"DEVLIFT_PASSWORD=a", "DEVLIFT_PASSWORD=b"}, .kept = {}},
      {.name = "the signing password",
       .given = {"DEVLIFT_SIGNING_PASSWORD=Sk-9x2", "A=1", "DEVLIFT_SIGNING_PASSWORD"},
       .kept = {"A=1"}},
      {.name = "the archive password stays: the restarted program needs it",
       .given = {"DEVLIFT_ARCHIVE_PASSWORD=zip", "DEVLIFT_SIGNING_PASSWORD_FILE=/k"},
       .kept = {"DEVLIFT_ARCHIVE_PASSWORD=zip", "DEVLIFT_SIGNING_PASSWORD_FILE=/k"}},
      {.name = "nothing", .given = {}, .kept = {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An environment array ends with a null pointer. Adding it here keeps the rows short, and the
    // row without entries becomes an array of just the terminator.
    c.given.push_back(nullptr);
    const ChildEnvironment environment(c.given.data());
    EXPECT_EQ(environment.Entries(), c.kept);
    // The pointer array handed to a new program must agree with Entries(), in order and in its
    // end.
    EXPECT_EQ(FromEnvp(environment.Envp()), c.kept);
  }
}

TEST(ChildEnvironment, ByDefaultIsThisProcesssOwnWithoutThePassword) {
  const test::EnvGuard env({{"DEVLIFT_PASSWORD", "Pw-7f3q"}, {"DEVLIFT_TEST_MARK", "kept"}});
  // Built after the guard has set the variables, since it takes the environment of this process.
  const ChildEnvironment environment;
  const auto& entries = environment.Entries();
  EXPECT_NE(std::find(entries.begin(), entries.end(), "DEVLIFT_TEST_MARK=kept"), entries.end());
  for (const auto& entry : entries) EXPECT_EQ(entry.find("Pw-7f3q"), std::string::npos) << entry;
  // The filter works on a copy, so this process can still read the password it was given.
  EXPECT_STREQ(std::getenv("DEVLIFT_PASSWORD"), "Pw-7f3q") << "this process's own environment is left alone";
}

TEST(GuardSecret, ANonEmptySecretClosesTheProcess) {
  // 1 is the normal state of the Linux dumpable flag. If the process began at 0, the checks below
  // for 0 would pass even if GuardSecret did nothing.
  ASSERT_EQ(test::DumpableAfter([] {}), 1) << "the test process must start open";
  EXPECT_EQ(test::DumpableAfter([] { GuardSecret(""); }), 1) << "no password, nothing to guard";
  // At 0 the kernel writes no core dump of the process and refuses ordinary processes that want to
  // trace it or read its memory.
  EXPECT_EQ(test::DumpableAfter([] { GuardSecret("Pw-7f3q"); }), 0);
  // Both calls stand in one function so that the second meets the state left by the first.
  EXPECT_EQ(test::DumpableAfter([] {
              GuardSecret("Pw-7f3q");
              GuardSecret("");
            }),
            0)
      << "an empty password later reopens nothing";
}

}  // namespace
}  // namespace devlift
