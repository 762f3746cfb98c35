// The device lock as jobs and the history ask it: one holder at a time, also
// within one process (a fleet runs its devices' jobs on threads) and across
// sessions with other environments, and asking who holds it neither takes it
// nor leaves a lock file.
#include "files/DeviceLock.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "files/DeviceFileName.h"
#include "support/TestSupport.h"

namespace devlift::test {
namespace {

// A device key no other test or engineer's run uses.
std::string UniqueKey(const std::string& name) { return name + "-" + std::to_string(::getpid()) + ":21"; }

TEST(DeviceLockTest, OneHolderAtATimeAndAskingTakesNothing) {
  const std::string key = UniqueKey("lock-test"), other = UniqueKey("lock-test-other");
  EXPECT_FALSE(DeviceLock::Holder(key)) << "a device never locked has a holder";
  EXPECT_FALSE(std::filesystem::exists(DeviceLock::Folder() + "/" + DeviceFileName(key) + ".lock"))
      << "asking left a lock file";

  DeviceLockHolder holder;
  std::optional<DeviceLock> first = DeviceLock::Try(key, holder);
  ASSERT_TRUE(first);
  const auto asked = DeviceLock::Holder(key);
  ASSERT_TRUE(asked) << "a held lock looks free";
  EXPECT_EQ(asked->Pid, ::getpid());
  EXPECT_GT(asked->Started, 0);
  EXPECT_FALSE(DeviceLock::Holder(other)) << "another device looks locked";

  // Asked again and again: the lock stays the first job's, and a second job is still refused.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(DeviceLock::Holder(key));
  DeviceLockHolder refusedBy;
  EXPECT_FALSE(DeviceLock::Try(key, refusedBy)) << "a second job of this process took a held device";
  EXPECT_EQ(refusedBy.Pid, ::getpid());

  first.reset();
  EXPECT_FALSE(DeviceLock::Holder(key)) << "a released lock still has a holder";
  DeviceLockHolder none;
  EXPECT_TRUE(DeviceLock::Try(key, none)) << "a released lock cannot be taken again";
}

// A job from cron or sudo lacks the desktop session's XDG_RUNTIME_DIR, or has another TMPDIR.
TEST(DeviceLockTest, SessionsWithOtherEnvironmentsShareTheLock) {
  const std::string key = UniqueKey("lock-test-sessions");
  TempDir runtime, temp;
  ::setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
  DeviceLockHolder holder;
  const std::optional<DeviceLock> desktop = DeviceLock::Try(key, holder);
  ASSERT_TRUE(desktop);
  ::unsetenv("XDG_RUNTIME_DIR");
  ::setenv("TMPDIR", temp.Path().c_str(), 1);
  EXPECT_FALSE(DeviceLock::Try(key, holder)) << "a job of another session took the desktop's device";
  EXPECT_TRUE(DeviceLock::Holder(key)) << "another session does not see the desktop's job";
  ::unsetenv("TMPDIR");
}

}  // namespace
}  // namespace devlift::test
