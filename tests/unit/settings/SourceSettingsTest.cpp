/*
 * Checks how an update source is completed before use: the signature checks from the command line,
 * the environment and the settings file, and the server from the build's value when none is given.
 * Both functions change the UpdateSource they are handed, so the caller's own choices must be in
 * its fields before the call. A key switches the signature checks on; without one, the file of
 * signature times stays unset too.
 */
#include "settings/SourceSettings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/EnvGuard.h"
#include "support/TestSupport.h"
#include "updater/UpdateSource.h"

namespace devlift {
namespace {

using test::EnvGuard;
using test::TempDir;

// The key comes from the first place that has a non-empty one. The permission for older signatures
// works differently: the settings can turn it on, but AllowOlderSignature=0 does not take back
// what the option granted. Without a key, AllowOlderSignature=1 has no effect.
TEST(ConfigureSignedSource, TakesTheOptionThenTheEnvironmentThenTheSettings) {
  struct Case {
    const char* name;
    std::string keyOption;                // --trusted-key
    bool allowOlderOption;                // --allow-older-signature
    std::optional<std::string> variable;  // DEVLIFT_TRUSTED_KEY
    std::string settings;                 // the [Update] section's lines
    std::string key;                      // empty: taken unsigned, nothing else set
    bool allowOlder;
  } cases[] = {
      {"the option hides the environment and the settings", "/opt/option.pub", false, "/opt/environment.pub",
       "TrustedKeyFile=/opt/settings.pub\n", "/opt/option.pub", false},
      {"the environment hides the settings", "", false, "/opt/environment.pub", "TrustedKeyFile=/opt/settings.pub\n",
       "/opt/environment.pub", false},
      {"an empty environment variable does not count", "", false, "", "TrustedKeyFile=/opt/settings.pub\n",
       "/opt/settings.pub", false},
      {"older signatures are taken as the settings say", "", false, std::nullopt,
       "TrustedKeyFile=/opt/settings.pub\nAllowOlderSignature=1\n", "/opt/settings.pub", true},
      {"the option to take older signatures stays when the settings say no", "/opt/option.pub", true, std::nullopt,
       "AllowOlderSignature=0\n", "/opt/option.pub", true},
      {"without a key nothing of the signature checks is set", "", false, std::nullopt, "AllowOlderSignature=1\n", "",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir config;
    // The settings folder is looked up through XDG_CONFIG_HOME, so pointing it at a temporary
    // folder keeps the settings of whoever runs the test out of the result.
    EnvGuard env({{"XDG_CONFIG_HOME", std::optional<std::string>(config.Path())}, {"DEVLIFT_TRUSTED_KEY", c.variable}});
    const std::string settingsFolder = config / "Merolux/Devlift/";
    std::filesystem::create_directories(settingsFolder);
    test::WriteFile(settingsFolder + "settings.ini", "[Update]\n" + c.settings);
    UpdateSource source;
    // These fields carry the options in and the result out, so they are filled before the call and
    // compared after it.
    source.TrustedKeyFile = c.keyOption;
    source.AllowOlderSignature = c.allowOlderOption;
    ConfigureSignedSource(source);
    EXPECT_EQ(source.TrustedKeyFile, c.key);
    // The file of signature times lies beside settings.ini and is named only when there is a key.
    EXPECT_EQ(source.SignatureTimesFile, c.key.empty() ? "" : settingsFolder + "signature-times.txt");
    EXPECT_EQ(source.AllowOlderSignature, c.allowOlder);
  }
}

// The variable is set during both halves. The empty base takes its value and gains the final
// slash, while the base given by the caller is left as it was.
TEST(DefaultUpdateServer, AnEmptyBaseIsTheBuildsServerAndAGivenOneStays) {
  EnvGuard env({{"DEVLIFT_UPDATE_SERVER", std::string("http://127.0.0.1:8080/staging")}});
  UpdateSource none;
  DefaultUpdateServer(none);
  EXPECT_EQ(none.UpdateServerBase, "http://127.0.0.1:8080/staging/");
  UpdateSource given;
  given.UpdateServerBase = "http://127.0.0.1:9090/";
  DefaultUpdateServer(given);
  EXPECT_EQ(given.UpdateServerBase, "http://127.0.0.1:9090/");
}

}  // namespace
}  // namespace devlift
