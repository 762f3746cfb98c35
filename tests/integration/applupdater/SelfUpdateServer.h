#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/EnvGuard.h"
#include "support/LoopbackServers.h"
#include "support/TestSupport.h"

namespace devlift::test {

// The loopback update server publishing the program's descriptor, per-user
// folders of the test's own, and a program folder with FileCopy beside it, so
// the copy replaces itself. This program carries no version block: its
// version is the empty one, older than any offer.
class SelfUpdateServerTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // softwupd/Devlift.ini: latest offered to every version, with one file
  // section F whose keys are fileSection, and one line of description.
  void Offer(const std::string& latest, const std::string& fileSection);

  TempDir root_, work_, config_, program_;
  EnvGuard env_{{{"XDG_CONFIG_HOME", config_.Path()}}};
  std::unique_ptr<HttpTestServer> server_;
};

}  // namespace devlift::test
