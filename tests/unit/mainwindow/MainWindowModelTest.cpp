/*
 * Tests the main window's state and rules through its model: tests set fields, call click
 * handlers, then read which controls are enabled and what a check is given. A check has two
 * halves: ButtonCheckUpdateClick remembers the device, disables the buttons and returns the
 * JobInputs, and CheckUpdateFinished enables them again. The later tests use ConstructionFixture,
 * which builds the model from a program folder, command line arguments and a settings folder, so
 * stored settings and options come into play.
 */
#include "mainwindow/MainWindowModel.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "DevicePrinting.h"
#include "ini/IniFile.h"
#include "mainwindow/MainWindowSettings.h"
#include "support/EnvGuard.h"
#include "support/ProcessPrivacy.h"
#include "support/TestSupport.h"

// Case rows name only the fields they use; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace devlift {

namespace {

using test::TempDir;
using test::WriteFile;
using Devices = std::vector<DeviceEntry>;

// AddDevice keeps the list sorted by address, so an index used by a test refers to the sorted list
// and not to the order given here.
MainWindowModel WithDevices(const Devices& devices) {
  MainWindowModel model;
  for (const auto& device : devices) model.AddDevice(device);
  return model;
}

TEST(MainWindowModel, CheckButtonFollowsTheThreeFields) {
  struct Case {
    const char* name;
    std::string address, user, password;
    bool enabled;
  } cases[] = {
      {"all three filled", "10.0.0.1", "admin", "pw", true},
      {"blanks count as characters", " ", " ", " ", true},
      {"no address", "", "admin", "pw", false},
      {"no user name", "10.0.0.1", "", "pw", false},
      {"no password", "10.0.0.1", "admin", "", false},
  };
  for (const auto& c : cases) {
    MainWindowModel model;
    model.SetAddressText(c.address);
    model.SetUserName(c.user);
    model.SetPassword(c.password);
    EXPECT_EQ(model.CheckUpdateEnabled(), c.enabled) << c.name;
    // The two agree here because no check is running. Once a check has started the button is
    // disabled even with all three fields filled.
    EXPECT_EQ(model.InputsComplete(), c.enabled) << c.name;
  }
  MainWindowModel model;
  model.SetAddressText("a");
  model.SetUserName("u");
  model.SetPassword("p");
  model.SetUserName("");
  EXPECT_FALSE(model.CheckUpdateEnabled()) << "emptying a field disables the button again";
}

// The password is emptied with each choice, so one typed for the previous device is not used for
// the next. Focus goes to the first field still to be filled: the password if a user name was
// remembered, otherwise the user name.
TEST(MainWindowModel, ChoosingADeviceFillsItsUserNameAndEmptiesThePassword) {
  MainWindowModel model = WithDevices({{"recorder", "service"}, {"fax", std::nullopt}});
  model.SetUserName("someone");
  model.SetPassword("secret");

  model.ChooseDevice(1);  // sorted: fax, recorder
  EXPECT_EQ(model.SelectedIndex(), 1);
  EXPECT_EQ(model.AddressText(), "recorder");
  EXPECT_EQ(model.UserName(), "service");
  EXPECT_EQ(model.Password(), "");
  EXPECT_EQ(model.Focus(), FocusTarget::Password);
  EXPECT_FALSE(model.CheckUpdateEnabled()) << "disabled until a password is typed";
  model.SetPassword("pw");
  EXPECT_TRUE(model.CheckUpdateEnabled());

  model.ChooseDevice(0);
  EXPECT_EQ(model.AddressText(), "fax");
  EXPECT_EQ(model.UserName(), "") << "no remembered name empties the field";
  EXPECT_EQ(model.Focus(), FocusTarget::UserName);

  model.SetUserName("kept");
  // Only indexes 0 and 1 exist. An index outside the list clears the selection and leaves the
  // fields as they are.
  model.ChooseDevice(7);
  EXPECT_EQ(model.SelectedIndex(), -1);
  EXPECT_EQ(model.UserName(), "kept") << "nothing selected: the handler does nothing";
}

TEST(MainWindowModel, TypingAnAddressLeavesNoEntrySelected) {
  MainWindowModel model = WithDevices({{"a", "u"}});
  model.ChooseDevice(0);
  // The text equals the entry's address and still drops the selection. A check started now counts
  // as one for a typed address and adds a second entry.
  model.SetAddressText("a");
  EXPECT_EQ(model.SelectedIndex(), -1);
}

TEST(MainWindowModel, DeleteFromListRemovesOnlyTheSelectedEntry) {
  MainWindowModel model = WithDevices({{"a", "1"}, {"b", "2"}});
  model.Delete1Click();
  EXPECT_EQ(model.Devices().size(), 2u) << "nothing selected: nothing happens";
  model.ChooseDevice(0);
  model.Delete1Click();
  EXPECT_EQ(model.Devices(), (Devices{{"b", "2"}}));
  EXPECT_EQ(model.SelectedIndex(), -1);
  // The deletion left nothing selected, so another click must not remove the entry that moved into
  // the same place.
  model.Delete1Click();
  EXPECT_EQ(model.Devices().size(), 1u);
}

TEST(MainWindowModel, SourceChoiceEnablesTheLocalDirectory) {
  MainWindowModel model;
  EXPECT_FALSE(model.LocationEnabled());
  model.RadioButtonLocationClick();
  EXPECT_EQ(model.Source(), SourceChoice::Location);
  EXPECT_TRUE(model.LocationEnabled());
  model.RadioButtonInternetClick();
  EXPECT_EQ(model.Source(), SourceChoice::Internet);
  EXPECT_FALSE(model.LocationEnabled());
}

TEST(MainWindowModel, AddingKeepsTheSelectedEntrySelected) {
  MainWindowModel model = WithDevices({{"m", "1"}});
  model.ChooseDevice(0);
  model.AddDevice({"A", "2"});
  // The selection follows the entry, not the index: A sorts before m, so the selected entry moves
  // from 0 to 1. An index left at 0 would point to the new device.
  EXPECT_EQ(model.SelectedIndex(), 1);
  EXPECT_EQ(model.Devices()[1].Address, "m");
}

// A typed address is added as a new entry, without its outer blanks and behind an equal address
// already there. A selected entry is updated instead, but only if it already had a remembered user
// name; one stored without a name keeps none.
TEST(MainWindowModel, CheckUpdateRemembersTheDevice) {
  struct Case {
    const char* name;
    Devices devices;
    int choose;  // -1: type the address
    std::string address, user;
    Devices after;
  } cases[] = {
      {"blanks around a typed address are not remembered",
       {{"b", "x"}},
       -1,
       " \t10.0.0.7  ",
       "tech",
       {{"10.0.0.7", "tech"}, {"b", "x"}}},
      {"a new address is added at its sorted place with the user name",
       {{"b", "x"}},
       -1,
       "A",
       "tech",
       {{"A", "tech"}, {"b", "x"}}},
      {"a typed address equal to an entry adds a second entry",
       {{"a", "x"}},
       -1,
       "a",
       "tech",
       {{"a", "x"}, {"a", "tech"}}},
      {"a selected entry's remembered name is replaced", {{"a", "old"}}, 0, "", "new", {{"a", "new"}}},
      {"a selected entry without a name stays without", {{"a", std::nullopt}}, 0, "", "new", {{"a", std::nullopt}}},
  };
  for (const auto& c : cases) {
    MainWindowModel model = WithDevices(c.devices);
    if (c.choose >= 0)
      model.ChooseDevice(c.choose);
    else
      model.SetAddressText(c.address);
    // Has to follow the choice of the device, which overwrites the user name and empties the
    // password.
    model.SetUserName(c.user);
    model.SetPassword("pw");
    const int selectedBefore = model.SelectedIndex();
    model.ButtonCheckUpdateClick();
    EXPECT_EQ(model.Devices(), c.after) << c.name;
    EXPECT_EQ(model.SelectedIndex(), selectedBefore) << c.name << ": a new entry does not become selected";
    // All three fields are filled at this point, so the button is off only because the check is
    // running.
    EXPECT_FALSE(model.CheckUpdateEnabled()) << c.name;
    EXPECT_FALSE(model.CancelEnabled()) << c.name;
  }
}

TEST(MainWindowModel, CheckUpdateHandsOverTheInputs) {
  MainWindowModel model;
  model.SetAddressText("10.0.0.20");
  model.SetUserName("admin");
  model.SetPassword("pw");
  model.SetFtpPassive(true);
  model.SetAllowForceUpdate(true);
  model.SetProxyServer("proxy");
  model.SetProxyPort("3128");
  model.SetLocationText("/not/checked/here");

  JobInputs expected;
  expected.DeviceAddress = "10.0.0.20";
  expected.UserName = "admin";
  expected.PassiveMode = true;
  expected.ForceUpdate = true;
  // Stays empty although a location was typed above, because the source is still the internet.
  // Only after the location button is clicked is the typed path handed over, as it stands.
  expected.SourceLocation = "";
  expected.UpdateServerBase = "";
  expected.ProxyServer = "proxy";
  expected.ProxyPort = "3128";
  expected.Password = "pw";
  EXPECT_EQ(model.ButtonCheckUpdateClick(), expected);
  model.CheckUpdateFinished();
  // The fields kept their contents during the check, so the button is available again without
  // typing anything.
  EXPECT_TRUE(model.CheckUpdateEnabled());
  EXPECT_TRUE(model.CancelEnabled());

  model.RadioButtonLocationClick();
  EXPECT_EQ(model.ButtonCheckUpdateClick().SourceLocation, "/not/checked/here");
}

TEST(MainWindowModel, CheckUpdateNamesTheTrustedKeyOfTheEnvironmentOrTheSettings) {
  TempDir config;
  const std::string settings = config.Path() + "/Merolux/Devlift/settings.ini";
  std::filesystem::create_directories(config.Path() + "/Merolux/Devlift");
  struct Case {
    const char* name;
    std::optional<std::string> environment;
    std::string settingsKey;
    std::string expected;
  };
  const Case cases[] = {
      {.name = "none configured", .expected = ""},
      {.name = "settings", .settingsKey = "/keys/site.pub", .expected = "/keys/site.pub"},
      {.name = "environment first",
       .environment = "/keys/env.pub",
       .settingsKey = "/keys/site.pub",
       .expected = "/keys/env.pub"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Points the settings lookup at the temporary folder, so that the file written next is read
    // instead of the user's own settings. The guard and the file must both be in place before the
    // model is built.
    test::EnvGuard env({{"XDG_CONFIG_HOME", config.Path()}, {"DEVLIFT_TRUSTED_KEY", c.environment}});
    // Written again for each row, with empty text when no key is set, so that no key from an
    // earlier row remains.
    WriteFile(settings, c.settingsKey.empty() ? "" : "[Update]\nTrustedKeyFile=" + c.settingsKey + "\n");
    MainWindowModel model;
    model.SetAddressText("10.0.0.20");
    model.SetUserName("admin");
    EXPECT_EQ(model.ButtonCheckUpdateClick().TrustedKeyFile, c.expected);
  }
}

TEST(MainWindowModel, CheckedDeviceIsSavedUnselected) {
  TempDir dir;
  MainWindowModel model;
  model.SetAddressText("10.0.0.9");
  model.SetUserName("tech");
  model.SetPassword("pw");
  model.ButtonCheckUpdateClick();
  model.CheckUpdateFinished();
  SaveSettings(model, dir.Path() + "/");
  IniFile saved(dir / "settings.ini");
  // The default 99 differs from the expected -1, so a missing Selection cannot pass for a stored
  // one.
  EXPECT_EQ(saved.ReadInteger("Device", "Selection", 99), -1);
  EXPECT_EQ(saved.ReadString("Devices", "10.0.0.9", ""), "tech");
}

// A program folder and a settings folder for the construction steps.
class ConstructionFixture : public ::testing::Test {
 protected:
  std::string ProgramDir() const { return program_.Path() + "/"; }
  std::string SettingsDir() const { return settings_.Path() + "/"; }
  // Each call builds a new model from the same two folders, so a test can change a file between
  // calls and see what the next start makes of it.
  MainWindowModel Construct(const std::vector<std::string>& arguments) {
    return ConstructMainWindow(ProgramDir(), arguments, SettingsDir());
  }
  TempDir program_, settings_;
};

TEST_F(ConstructionFixture, AppliesTheCommandLine) {
  // Selects the first stored device, so a row without -ip or -usr shows stored and keeper, the
  // values an option has to replace.
  WriteFile(settings_ / "settings.ini", "[Devices]\nstored=keeper\n[Device]\nSelection=0\n");
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string address, user, password, proxyServer, proxyPort;
    bool autoStart;
    int selected;
  } cases[] = {
      {"no arguments: as the settings left it", {}, "stored", "keeper", "", "", "80", false, 0},
      {"all three, any order",
       {"-pwdsecret", "-ip10.0.0.20", "-usradmin"},
       "10.0.0.20",
       "admin",
       "secret",
       "",
       "80",
       true,
       -1},
      {"-ip and a separate value", {"-ip", "10.0.0.5"}, "", "keeper", "", "", "80", false, -1},
      {"upper case is not an option", {"-IP10.0.0.5"}, "stored", "keeper", "", "", "80", false, 0},
      {"three -ip: the last wins and they count",
       {"-ip10.0.0.1", "-ip10.0.0.2", "-ip10.0.0.3"},
       "10.0.0.3",
       "keeper",
       "",
       "",
       "80",
       true,
       -1},
      {"a bare -usr still counts", {"-ip10.0.0.5", "-usr", "-pwdsecret"}, "10.0.0.5", "", "secret", "", "80", true, -1},
      {"proxy options alone", {"-psrv10.0.0.1", "-pport81"}, "stored", "keeper", "", "10.0.0.1", "81", false, 0},
      {"-u after a self-update is ignored", {"-u"}, "stored", "keeper", "", "", "80", false, 0},
      {"unknown arguments are ignored", {"--help", "x", ""}, "stored", "keeper", "", "", "80", false, 0},
      {"the value is the rest of the argument", {"-usr a -b "}, "stored", " a -b ", "", "", "80", false, 0},
      {"empty proxy port", {"-pport"}, "stored", "keeper", "", "", "", false, 0},
      {"two options: two counts", {"-ipx", "-usry"}, "x", "y", "", "", "80", false, -1},
  };
  for (const auto& c : cases) {
    MainWindowModel model = Construct(c.arguments);
    EXPECT_EQ(model.AddressText(), c.address) << c.name;
    EXPECT_EQ(model.UserName(), c.user) << c.name;
    EXPECT_EQ(model.Password(), c.password) << c.name;
    EXPECT_EQ(model.ProxyServer(), c.proxyServer) << c.name;
    EXPECT_EQ(model.ProxyPort(), c.proxyPort) << c.name;
    EXPECT_EQ(model.AutoStart(), c.autoStart) << c.name;
    EXPECT_EQ(model.SelectedIndex(), c.selected) << c.name;
    // Options fill the fields without any typing, so the button has to be brought up to date after
    // them as well.
    EXPECT_EQ(model.CheckUpdateEnabled(), model.InputsComplete()) << c.name;
  }
}

// At 0 the Linux dumpable attribute prevents core dumps and keeps unprivileged processes from
// attaching to this one; 1 is the ordinary state. What matters is a password that is not empty, so
// a bare -pwd leaves the attribute at 1.
TEST_F(ConstructionFixture, APasswordFromTheCommandLineOrTheFieldClosesTheProcess) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string typed;  // what the password field gets afterwards; empty: nothing typed
    int dumpable;
  } cases[] = {
      {.name = "no password", .arguments = {"-ip10.0.0.5", "-usrtech"}, .dumpable = 1},
      {.name = "an empty -pwd", .arguments = {"-pwd"}, .dumpable = 1},
      {.name = "-pwd with a password", .arguments = {"-pwdsecret"}, .dumpable = 0},
      {.name = "a typed password", .typed = "s", .dumpable = 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The model is built inside the function because the attribute belongs to the process and is
    // to be read after both the arguments and the typed password have taken effect.
    EXPECT_EQ(test::DumpableAfter([&] {
                MainWindowModel model = Construct(c.arguments);
                if (!c.typed.empty()) model.SetPassword(c.typed);
              }),
              c.dumpable);
  }
}

TEST_F(ConstructionFixture, NamesTheHelpFileBesideTheProgram) {
  EXPECT_EQ(Construct({}).HelpFile(), ProgramDir() + "Devlift.chm");
  // Path() has no final slash here, so the constructor must add one before it joins the file name.
  EXPECT_EQ(ConstructMainWindow(program_.Path(), {}, SettingsDir()).HelpFile(), ProgramDir() + "Devlift.chm")
      << "a directory without its final slash";
}

TEST_F(ConstructionFixture, FirmwareFolderBesideTheProgramChoosesTheLocalSource) {
  WriteFile(settings_ / "settings.ini", "[Local]\nDirectory=/elsewhere\n");
  MainWindowModel without = Construct({});
  EXPECT_EQ(without.LocationText(), "/elsewhere");
  EXPECT_EQ(without.Source(), SourceChoice::Internet);
  EXPECT_FALSE(without.LocationEnabled());

  // A plain file of that name must not switch the source; only a directory counts.
  WriteFile(program_ / "firmware", "a file, not a folder");
  EXPECT_EQ(Construct({}).Source(), SourceChoice::Internet);

  // The file has to go first, since create_directory cannot make a folder where a file of that
  // name exists.
  std::filesystem::remove(program_ / "firmware");
  std::filesystem::create_directory(program_ / "firmware");
  MainWindowModel with = Construct({});
  // The folder beside the program takes precedence over the stored /elsewhere and also switches
  // the source, which a stored directory alone did not do.
  EXPECT_EQ(with.LocationText(), ProgramDir() + "firmware");
  EXPECT_EQ(with.Source(), SourceChoice::Location);
  EXPECT_TRUE(with.LocationEnabled());
}

// Both folders are empty, so these are the values that hold without settings or arguments.
TEST_F(ConstructionFixture, StartsWithTheFirstValues) {
  MainWindowModel model = Construct({});
  EXPECT_EQ(model.AddressText(), "");
  EXPECT_TRUE(model.Devices().empty());
  EXPECT_EQ(model.SelectedIndex(), -1);
  EXPECT_FALSE(model.FtpPassive());
  EXPECT_FALSE(model.AllowForceUpdate());
  EXPECT_FALSE(model.CheckUpdateEnabled());
  EXPECT_TRUE(model.CancelEnabled());
  EXPECT_EQ(model.ProxyPort(), "80");
  EXPECT_FALSE(std::filesystem::exists(settings_ / "settings.ini")) << "start-up does not write the file";
}

}  // namespace
}  // namespace devlift
