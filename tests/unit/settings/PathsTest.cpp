/*
 * Checks which folders and build values follow from the environment. A base folder is worked out
 * from XDG_CONFIG_HOME or else HOME, and the settings and update folders are created below it when
 * they are asked for. Each test sets the variables through an EnvGuard that must stand before the
 * call under test and lasts for its scope. The environment belongs to the whole process, so these
 * tests must not run beside each other in threads of one process.
 */
#include "settings/Paths.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "files/ProgramLocation.h"
#include "settings/BuildSettings.h"
#include "support/FaultInjection.h"
#include "support/TestSupport.h"

namespace devlift {
namespace {

using test::EnvGuard;
using test::TempDir;

// A usable result ends in exactly one slash, whether or not the variable did: /cfg and /cfg/ both
// give /cfg/. A relative or empty value counts as unset, and with no usable HOME either the result
// is empty text.
TEST(RoamingAppDataFolder, FollowsTheBaseDirectoryRules) {
  struct Case {
    const char* name;
    std::optional<std::string> xdg, home;
    std::string expected;
  } cases[] = {
      {"XDG_CONFIG_HOME wins", "/cfg", "/home/tech", "/cfg/"},
      {"no doubled slash", "/cfg/", "/home/tech", "/cfg/"},
      {"relative XDG_CONFIG_HOME is ignored", "cfg", "/home/tech", "/home/tech/.config/"},
      {"empty XDG_CONFIG_HOME is ignored", "", "/home/tech", "/home/tech/.config/"},
      {"unset XDG_CONFIG_HOME", std::nullopt, "/home/tech/", "/home/tech/.config/"},
      {"neither is set", std::nullopt, std::nullopt, ""},
      {"relative HOME is not usable", std::nullopt, "tech", ""},
      {"empty HOME is not usable", "", "", ""},
  };
  for (const auto& c : cases) {
    // An empty optional unsets the variable, which is a different case from setting it to empty
    // text.
    EnvGuard env({{"XDG_CONFIG_HOME", c.xdg}, {"HOME", c.home}});
    EXPECT_EQ(RoamingAppDataFolder(), c.expected) << c.name;
  }
}

// None of the folders below the temporary one exist yet, so the call has to make not/yet/there as
// well as its own two. The second call shows that an existing folder is no error.
TEST(GetSettingsDirectory, CreatesTheFolderWithItsParents) {
  TempDir dir;
  EnvGuard env({{"XDG_CONFIG_HOME", dir / "not/yet/there"}});
  const std::string expected = dir / "not/yet/there/Merolux/Devlift/";
  EXPECT_EQ(GetSettingsDirectory(), expected);
  EXPECT_TRUE(std::filesystem::is_directory(expected));
  EXPECT_EQ(GetSettingsDirectory(), expected) << "asking again finds it";
}

TEST(GetUpdateDirectory, IsCreatedBelowTheBaseFolderOrElseTheProgramFolder) {
  TempDir dir;
  {
    EnvGuard env({{"XDG_CONFIG_HOME", dir.Path()}});
    EXPECT_EQ(GetUpdateDirectory(), dir / "Merolux/Updates/");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "Merolux/Updates"));
  }
  // With neither variable set there is no base folder, and the update folder falls back to the
  // program's own.
  EnvGuard env({{"XDG_CONFIG_HOME", std::nullopt}, {"HOME", std::nullopt}});
  EXPECT_EQ(GetUpdateDirectory(), ProgramDirectory());
}

// Unlike the update folder, this one has no fallback: the caller gets empty text and no exception,
// and has to check for it.
TEST(GetSettingsDirectory, IsEmptyWithoutABaseFolder) {
  EnvGuard env({{"XDG_CONFIG_HOME", std::nullopt}, {"HOME", std::nullopt}});
  EXPECT_EQ(GetSettingsDirectory(), "");
}

// The path in the message has no final slash, although the folder returned on success has one.
TEST(GetSettingsDirectory, RaisesWhenItCannotBeCreated) {
  TempDir dir;
  test::WriteFile(dir / "plainfile", "x");
  test::WriteFile(dir / "Merolux", "x");
  struct Case {
    const char* name;
    std::string base, expectedPath;
  } cases[] = {
      {"base folder is a file", dir / "plainfile", dir / "plainfile/Merolux/Devlift"},
      {"a parent on the way is a file", dir.Path(), dir / "Merolux/Devlift"},
  };
  for (const auto& c : cases) {
    EnvGuard env({{"XDG_CONFIG_HOME", c.base}});
    try {
      GetSettingsDirectory();
      // Reached when the call returned normally; without this line a row that raised nothing would
      // pass unnoticed.
      ADD_FAILURE() << c.name << ": no error";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), "Cannot create settings directory " + c.expectedPath) << c.name;
    }
  }
  // The file Merolux must be removed before a folder can take its name. After that just the last
  // piece of the path is blocked, by a file called Devlift.
  std::filesystem::remove(dir / "Merolux");
  std::filesystem::create_directories(dir / "Merolux");
  test::WriteFile(dir / "Merolux/Devlift", "x");
  EnvGuard env({{"XDG_CONFIG_HOME", dir.Path()}});
  EXPECT_THROW(GetSettingsDirectory(), std::runtime_error) << "a file where the folder belongs";
}

TEST(BuildSettings, EnvironmentOverridesTheBuiltInValues) {
  {
    EnvGuard env({{"DEVLIFT_UPDATE_SERVER", std::nullopt}, {"DEVLIFT_ARCHIVE_PASSWORD", std::nullopt}});
    EXPECT_EQ(UpdateServerBase(), "http://update.merolux.example/");
    EXPECT_EQ(ArchivePassword(), "marsh_lotuskeys");
  }
  {
    EnvGuard env({{"DEVLIFT_UPDATE_SERVER", "http://127.0.0.1:8080/base"}, {"DEVLIFT_ARCHIVE_PASSWORD", "pw"}});
    EXPECT_EQ(UpdateServerBase(), "http://127.0.0.1:8080/base/") << "the final slash is added";
    EXPECT_EQ(ArchivePassword(), "pw");
  }
  {
    EnvGuard env({{"DEVLIFT_UPDATE_SERVER", std::string()}});
    EXPECT_EQ(UpdateServerBase(), "http://update.merolux.example/") << "an empty value does not count";
  }
}

}  // namespace
}  // namespace devlift
