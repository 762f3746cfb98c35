/*
 * Checks how a MainWindowModel travels to and from settings.ini through LoadSettings and
 * SaveSettings. Most tests start from given file text or a hand-filled model, run one or both
 * calls, and then look at a second model or at the raw keys through IniFile. The two views matter
 * together: a round trip alone would miss an error that load and save share, and the keys alone
 * would miss one in the loading. The failure tests also look at what is left on disk after a save
 * has thrown.
 */
#include "mainwindow/MainWindowSettings.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "DevicePrinting.h"
#include "ini/IniFile.h"
#include "mainwindow/MainWindowModel.h"
#include "settings/SettingsStore.h"
#include "support/FaultInjection.h"
#include "support/TestSupport.h"

namespace devlift {

namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

using Devices = std::vector<DeviceEntry>;

// GoogleTest builds a new fixture for each test, so tests do not see each other's settings.ini.
// Rows of a table inside one test do share it.
class SettingsFixture : public ::testing::Test {
 protected:
  // The path ends in a slash, and File() must name the same file that LoadSettings and
  // SaveSettings reach from it; otherwise the tests would prepare one file and check another.
  std::string Directory() const { return dir_.Path() + "/"; }
  std::string File() const { return dir_ / "settings.ini"; }
  // The file stays on disk after loading, so a later SaveSettings in the same test works on top of
  // this content.
  MainWindowModel LoadFrom(const std::string& content) {
    WriteFile(File(), content);
    MainWindowModel model;
    LoadSettings(model, Directory());
    return model;
  }
  // Opens the file anew on each call, so a check made after a second save does not see the state
  // of the first.
  IniFile Saved() const { return IniFile(File()); }

  TempDir dir_;
};

// Selection is an index into the sorted list, not into the order of the keys in the file: beta
// stands first there, yet Selection=0 gives Alpha with user name a. An index outside the list
// becomes -1 and leaves address and user name blank.
TEST_F(SettingsFixture, LoadRestoresListSelectionAndDirectory) {
  struct Case {
    const char* name;
    std::string content;
    Devices devices;
    int selected;
    std::string address, userName;
    // The focus goes to the first field still to be filled in: the address when nothing is
    // selected, the user name when the device has none, otherwise the password.
    FocusTarget focus;
    std::string location;
  } cases[] = {
      {"keys load sorted ignoring case, Selection 0 is Alpha",
       "[Devices]\nbeta=b\nAlpha=a\ngamma=g\n[Device]\nSelection=0\n",
       {{"Alpha", "a"}, {"beta", "b"}, {"gamma", "g"}},
       0,
       "Alpha",
       "a",
       FocusTarget::Password,
       ""},
      {"Selection 5 with two devices selects nothing",
       "[Devices]\n10.0.0.1=x\n10.0.0.2=y\n[Device]\nSelection=5\n",
       {{"10.0.0.1", "x"}, {"10.0.0.2", "y"}},
       -1,
       "",
       "",
       FocusTarget::Address,
       ""},
      {"Selection that is not a whole number counts as -1",
       "[Devices]\na=x\n[Device]\nSelection=first\n",
       {{"a", "x"}},
       -1,
       "",
       "",
       FocusTarget::Address,
       ""},
      {"negative Selection selects nothing",
       "[Devices]\na=x\n[Device]\nSelection=-2\n",
       {{"a", "x"}},
       -1,
       "",
       "",
       FocusTarget::Address,
       ""},
      {"empty value: no remembered user name, focus to the user name",
       "[Devices]\nrecorder=\n[Device]\nSelection=0\n",
       {{"recorder", std::nullopt}},
       0,
       "recorder",
       "",
       FocusTarget::UserName,
       ""},
      {"the directory is loaded",
       "[Local]\nDirectory=D:\\Updates\n",
       {},
       -1,
       "",
       "",
       FocusTarget::Address,
       "D:\\Updates"},
      {"no file gives the defaults", "", {}, -1, "", "", FocusTarget::Address, ""},
      {"truncated file", "[Devices]\n10.0.0.1=adm\n[Dev", {{"10.0.0.1", "adm"}}, -1, "", "", FocusTarget::Address, ""},
      {"numbers sort as text",
       "[Devices]\n10.0.0.9=\n10.0.0.10=\n",
       {{"10.0.0.10", std::nullopt}, {"10.0.0.9", std::nullopt}},
       -1,
       "",
       "",
       FocusTarget::Address,
       ""},
  };
  for (const auto& c : cases) {
    MainWindowModel model = LoadFrom(c.content);
    EXPECT_EQ(model.Devices(), c.devices) << c.name;
    EXPECT_EQ(model.SelectedIndex(), c.selected) << c.name;
    EXPECT_EQ(model.AddressText(), c.address) << c.name;
    EXPECT_EQ(model.UserName(), c.userName) << c.name;
    // Loading leaves the password blank even when a device with a user name is selected, which is
    // why that case expects the focus there.
    EXPECT_EQ(model.Password(), "") << c.name;
    EXPECT_EQ(model.Focus(), c.focus) << c.name;
    EXPECT_EQ(model.LocationText(), c.location) << c.name;
    EXPECT_EQ(model.Source(), SourceChoice::Internet) << c.name << ": a loaded directory does not choose the source";
  }
}

TEST_F(SettingsFixture, BinaryFileLoadsAsDefaults) {
  std::string binary;
  // 7919 is odd, so its multiples run through all 256 byte values in every 256 steps, here 16
  // times over. The bytes include NUL, line breaks, brackets and equals signs, and they are the
  // same on every run, so a failure can be repeated.
  for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 7919) & 0xFF);
  MainWindowModel model = LoadFrom(binary);
  EXPECT_TRUE(model.Devices().empty());
  EXPECT_EQ(model.SelectedIndex(), -1);
}

TEST_F(SettingsFixture, FirstSaveWritesSelectionOnly) {
  MainWindowModel model;
  SaveSettings(model, Directory());
  IniFile saved = Saved();
  // The default is an empty string, so a missing key would not pass for the -1 of an untouched
  // model.
  EXPECT_EQ(saved.ReadString("Device", "Selection", ""), "-1");
  EXPECT_TRUE(saved.ReadSection("Devices").empty());
  EXPECT_FALSE(saved.SectionExists("Local"));
}

TEST_F(SettingsFixture, SaveWritesTheDirectoryOnlyForTheLocalSource) {
  WriteFile(File(), "[Local]\nDirectory=/old/updates\n");
  MainWindowModel model;
  model.SetLocationText("/new/updates");
  SaveSettings(model, Directory());
  EXPECT_EQ(Saved().ReadString("Local", "Directory", ""), "/old/updates") << "Internet keeps the old value";
  // Between the two saves only the source changes, so this choice alone decides whether the
  // directory is written.
  model.RadioButtonLocationClick();
  SaveSettings(model, Directory());
  EXPECT_EQ(Saved().ReadString("Local", "Directory", ""), "/new/updates");
}

TEST_F(SettingsFixture, SaveAndLoadReproduceTheList) {
  MainWindowModel model;
  model.AddDevice({"Zulu.example", "service"});
  model.AddDevice({"  spaced host ", std::nullopt});
  model.AddDevice({"grüße.example", " tech nician "});
  model.AddDevice({"C:\\odd\\name", "dom\\user"});
  model.AddDevice({"alpha", "\"quoted\""});
  model.ChooseDevice(3);
  model.SetLocationText("/media/usb/Merolux Updates/ü");
  model.RadioButtonLocationClick();
  // A blank-edged address cannot be a key; the save must say so rather than change it.
  EXPECT_THROW(SaveSettings(model, Directory()), std::invalid_argument);
  // The exception comes after the file has been written: five devices less the blank-edged one
  // make four keys.
  EXPECT_EQ(Saved().ReadSection("Devices").size(), 4u) << "the other entries are saved all the same";
  // Looks for the trimmed name, because a key cut down to that would stand for a different device.
  EXPECT_FALSE(Saved().ValueExists("Devices", "spaced host"));

  // The leading blanks sort this address to the front, so index 0 is the entry to delete. While it
  // is in the list, a save throws.
  model.SetSelectedIndex(0);
  model.Delete1Click();
  model.ChooseDevice(2);
  const Devices expected = model.Devices();
  SaveSettings(model, Directory());

  MainWindowModel reloaded;
  LoadSettings(reloaded, Directory());
  EXPECT_EQ(reloaded.Devices(), expected);
  EXPECT_EQ(reloaded.SelectedIndex(), 2);
  EXPECT_EQ(reloaded.AddressText(), expected[2].Address);
  EXPECT_EQ(reloaded.UserName(), *expected[2].UserName);
  EXPECT_EQ(reloaded.LocationText(), "/media/usb/Merolux Updates/ü");
}

// A key that begins with a bracket would read as a section header, so the file puts a backslash in
// front of it. Addresses that begin with a backslash themselves are included because they must
// stay distinct from escaped ones: \[both] may not come back as [both].
TEST_F(SettingsFixture, BracketedAddressesLoadBackAsSaved) {
  MainWindowModel model;
  const Devices devices = {{"10.0.0.1", "admin"},       {"[::1]", std::nullopt},    {"[fe80::1]:21", "tech"},
                           {"[2001:db8::7]:2121", "x"}, {"\\odd\\name", "service"}, {"\\[both]", "u"}};
  for (const auto& device : devices) model.AddDevice(device);
  model.ChooseDevice(3);
  const Devices expected = model.Devices();
  // The index counts in the sorted list, not in the order of the table above, so the address is
  // taken from there.
  const std::string selected = expected[3].Address;
  SaveSettings(model, Directory());

  const std::string text = ReadFile(File());
  // The line break at the start of the search text ties the match to the beginning of a line, so a
  // stray backslash in front of the address would fail it.
  EXPECT_NE(text.find("\n10.0.0.1=admin\n"), std::string::npos) << "a plain address is written as it is\n" << text;
  EXPECT_NE(text.find("\n\\[fe80::1]:21=tech\n"), std::string::npos) << text;
  MainWindowModel reloaded;
  LoadSettings(reloaded, Directory());
  EXPECT_EQ(reloaded.Devices(), expected);
  EXPECT_EQ(reloaded.SelectedIndex(), 3);
  EXPECT_EQ(reloaded.AddressText(), selected);

  // Saved again, the file does not change: no escape is added twice.
  SaveSettings(reloaded, Directory());
  EXPECT_EQ(ReadFile(File()), text);
}

TEST_F(SettingsFixture, AddressesAKeyCannotHoldAreLeftOutAndTheRestSaved) {
  const Devices good = {{"10.0.0.1", "admin"}, {"[fe80::1]:21", "tech"}, {"zulu", std::nullopt}};
  struct Case {
    const char* name;
    std::string odd;
    // When the odd address is the selected one, no saved entry is left to select and the reload
    // must give -1.
    bool oddSelected;
  } cases[] = {
      {"blank in front", " 10.0.0.2", false},        {"blank behind", "10.0.0.2\t", false},
      {"comment mark in front", ";10.0.0.2", false}, {"equals sign", "10.0.0.2=21", false},
      {"line break", "10.0.0.2\nDevice", false},     {"odd address is the selected one", "=odd", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one directory. Without this, a save that wrote nothing could pass on the file
    // of the row before.
    std::filesystem::remove(File());
    MainWindowModel model;
    for (const auto& device : good) model.AddDevice(device);
    model.AddDevice({c.odd, "user"});
    // The same address goes in twice to show that the report names it once.
    model.AddDevice({c.odd, "twice"});
    // The list is sorted, so the odd entries may stand before the selected one.
    const auto& devices = model.Devices();
    int chosen = -1;
    for (size_t i = 0; i < devices.size(); ++i)
      if (devices[i].Address == (c.oddSelected ? c.odd : std::string("zulu"))) chosen = static_cast<int>(i);
    model.ChooseDevice(chosen);
    model.SetLocationText("/media/usb/updates");
    model.RadioButtonLocationClick();

    try {
      SaveSettings(model, Directory());
      // Records the failure without leaving the test, so the reload below and the remaining rows
      // still run.
      ADD_FAILURE() << "nothing reported";
    } catch (const SettingsLeftOutError& error) {
      EXPECT_EQ(error.Addresses(), std::vector<std::string>{c.odd}) << "reported once";
      EXPECT_NE(std::string(error.what()).find("\"" + c.odd + "\""), std::string::npos) << error.what();
    }
    MainWindowModel reloaded;
    LoadSettings(reloaded, Directory());
    EXPECT_EQ(reloaded.Devices(), good);
    // The saved index has to count without the entries left out. With the blank in front, both odd
    // entries sort first and zulu is at 4 in the model, but at 2 after the reload.
    EXPECT_EQ(reloaded.SelectedIndex(), c.oddSelected ? -1 : 2) << "the same device stays selected";
    EXPECT_EQ(reloaded.LocationText(), "/media/usb/updates");
  }
}

// Keys are unique within a section while the list allows equal addresses, so the later entry
// overwrites the earlier one. The two blank entries are dropped without an exception, unlike an
// address that a key cannot hold.
TEST_F(SettingsFixture, SaveWritesOneKeyPerAddress) {
  MainWindowModel model;
  model.AddDevice({"10.0.0.5", "first"});
  model.AddDevice({"10.0.0.5", "second"});
  model.AddDevice({"", std::nullopt});
  model.AddDevice({"", ""});
  model.AddDevice({"nameless-user", std::nullopt});
  SaveSettings(model, Directory());
  IniFile saved = Saved();
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(saved.ReadSection("Devices"), (std::vector<std::string>{"10.0.0.5", "nameless-user"}))
      << "entries with neither address nor user name are left out";
  EXPECT_EQ(saved.ReadString("Devices", "10.0.0.5", ""), "second") << "the value written last";
}

// The section is rewritten as a whole, since a deleted device would otherwise return on the next
// load. Sections that the settings do not use must survive.
TEST_F(SettingsFixture, SaveReplacesTheDevicesSection) {
  WriteFile(File(), "[Devices]\nremoved=x\n[Other]\nkept=1\n");
  MainWindowModel model = LoadFrom(ReadFile(File()));
  model.ChooseDevice(0);
  model.Delete1Click();
  model.AddDevice({"added", "u"});
  SaveSettings(model, Directory());
  IniFile saved = Saved();
  EXPECT_EQ(saved.ReadSection("Devices"), std::vector<std::string>{"added"});
  EXPECT_EQ(saved.ReadString("Other", "kept", ""), "1");
}

TEST_F(SettingsFixture, FailedSaveLeavesTheOldFile) {
  const std::string before = "[Device]\nSelection=0\n[Devices]\n10.0.0.1=admin\n";
  MainWindowModel model = LoadFrom(before);
  for (int i = 0; i < 50; ++i) model.AddDevice({"10.0.1." + std::to_string(i), "user"});
  try {
    // The old text is 46 bytes, so the limit is 54, while the 50 added devices need at least 14
    // bytes each. Writing therefore fails partway. The limit object goes out of scope with the try
    // block, before the file is read back.
    test::FileSizeLimit limit(before.size() + 8);
    SaveSettings(model, Directory());
    FAIL() << "no error";
  } catch (const IniWriteError& error) {
    EXPECT_EQ(std::string(error.what()), "Unable to write to " + File());
  }
  EXPECT_EQ(ReadFile(File()), before);
}

// A load treats the unusable path like missing settings and gives an empty list, while a save has
// to report that nothing was stored.
TEST_F(SettingsFixture, SettingsFileThatIsADirectory) {
  std::filesystem::create_directory(File());
  MainWindowModel model;
  LoadSettings(model, Directory());
  EXPECT_TRUE(model.Devices().empty());
  EXPECT_THROW(SaveSettings(model, Directory()), IniWriteError);
}

TEST(SettingsStore, DefaultDirectoryComesFromTheEnvironment) {
  TempDir dir;
  // The calls without a directory argument look below this variable. The subdirectories do not
  // exist yet, so the save has to create them.
  test::EnvGuard env({{"XDG_CONFIG_HOME", dir.Path()}});
  MainWindowModel model;
  model.AddDevice({"10.0.0.1", "admin"});
  SaveSettings(model);
  EXPECT_EQ(IniFile(dir / "Merolux/Devlift/settings.ini").ReadString("Devices", "10.0.0.1", ""), "admin");

  test::WriteFile(dir / "blocker", "");
  // A regular file cannot contain directories, so the settings directory can be neither found nor
  // created. The guards are destroyed in reverse order, this one first.
  test::EnvGuard blocked({{"XDG_CONFIG_HOME", dir / "blocker"}});
  EXPECT_THROW(SaveSettings(model), std::runtime_error);
  EXPECT_THROW(LoadSettings(model), std::runtime_error);
}

// The connection settings dialog's TLS choice lives in settings.ini and
// reaches every job the window starts.
TEST_F(SettingsFixture, TheTlsChoiceIsStoredAndGoesIntoEveryJob) {
  struct Case {
    const char* name;
    TlsMode mode;
    const char* stored;  // the file's [Connection] Tls; empty: no such section
  } cases[] = {
      {"auto is the default and not written", TlsMode::Auto, ""},
      {"required", TlsMode::Required, "required"},
      {"off", TlsMode::Off, "off"},
  };
  // The rows share one settings.ini, so "off" is saved over a file that holds "required" and must
  // replace it.
  for (const auto& c : cases) {
    MainWindowModel model;
    model.SetTls(c.mode);
    SaveSettings(model, Directory());
    // Looks at the first character of the expected text: an empty string means that the section
    // must be absent.
    EXPECT_EQ(Saved().SectionExists("Connection"), *c.stored != 0) << c.name;
    EXPECT_EQ(Saved().ReadString("Connection", "Tls", ""), c.stored) << c.name;
    MainWindowModel loaded;
    LoadSettings(loaded, Directory());
    EXPECT_EQ(loaded.Tls(), c.mode) << c.name;
    loaded.SetAddressText("10.0.0.20");
    EXPECT_EQ(loaded.ButtonCheckUpdateClick().Tls, c.mode) << c.name;
  }
  EXPECT_EQ(LoadFrom("[Connection]\nTls=sometimes\n").Tls(), TlsMode::Auto) << "an unknown value is the default";
}

}  // namespace
}  // namespace devlift
