// The device lock as jobs and the history ask it: one holder at a time, also
// within one process (a fleet runs its devices' jobs on threads), and asking
// who holds it neither takes it nor creates anything.
#include "files/DeviceLock.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "support/TestSupport.h"

namespace devlift::test {
namespace {

class DeviceLockTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("XDG_RUNTIME_DIR", runtime_.Path().c_str(), 1); }
  void TearDown() override { ::unsetenv("XDG_RUNTIME_DIR"); }

  TempDir runtime_;
};

TEST_F(DeviceLockTest, OneHolderAtATimeAndAskingTakesNothing) {
  EXPECT_FALSE(DeviceLock::Holder("10.0.0.20:21")) << "a device never locked has a holder";
  EXPECT_FALSE(std::filesystem::exists(runtime_.Path() + "/devlift-locks")) << "asking made the lock folder";

  DeviceLockHolder holder;
  std::optional<DeviceLock> first = DeviceLock::Try("10.0.0.20:21", holder);
  ASSERT_TRUE(first);
  const auto asked = DeviceLock::Holder("10.0.0.20:21");
  ASSERT_TRUE(asked) << "a held lock looks free";
  EXPECT_EQ(asked->Pid, ::getpid());
  EXPECT_GT(asked->Started, 0);
  EXPECT_FALSE(DeviceLock::Holder("10.0.0.21:21")) << "another device looks locked";

  // Asked again and again: the lock stays the first job's, and a second job is still refused.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(DeviceLock::Holder("10.0.0.20:21"));
  DeviceLockHolder refusedBy;
  EXPECT_FALSE(DeviceLock::Try("10.0.0.20:21", refusedBy)) << "a second job of this process took a held device";
  EXPECT_EQ(refusedBy.Pid, ::getpid());

  first.reset();
  EXPECT_FALSE(DeviceLock::Holder("10.0.0.20:21")) << "a released lock still has a holder";
  DeviceLockHolder none;
  EXPECT_TRUE(DeviceLock::Try("10.0.0.20:21", none)) << "a released lock cannot be taken again";
}

}  // namespace
}  // namespace devlift::test
