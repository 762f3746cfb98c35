// Where a device password enters a job, the process closes (GuardSecret):
// from then on copies of it may linger in memory.
#include "JobFixture.h"
#include "job/JobInputs.h"
#include "support/ProcessPrivacy.h"

namespace devlift::test {
namespace {

TEST_F(JobTest, APasswordTheJobIsGivenOrTheEnvironmentHoldsClosesTheProcess) {
  const auto job = MakeJob("127.0.0.1");
  struct Case {
    const char* name;
    std::string given;                    // the inputs' password
    std::optional<std::string> variable;  // DEVLIFT_PASSWORD
    int dumpable;
  } cases[] = {
      {"no password anywhere leaves the process open", "", std::nullopt, 1},
      {"a password the job is given, however the front end took it in", "given-pw", std::nullopt, 0},
      {"a password in the environment, once it is read", "", "environment-pw", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EnvGuard env({{"DEVLIFT_PASSWORD", c.variable}});
    EXPECT_EQ(DumpableAfter([&] {
                JobInputs inputs;
                inputs.Password = c.given;
                job->SetInputs(inputs);
                PasswordFromEnvironment();
              }),
              c.dumpable);
  }
}

}  // namespace
}  // namespace devlift::test
