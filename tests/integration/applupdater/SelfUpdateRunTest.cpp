// The command line's self-update without the command line: the run's lines,
// progress and outcome against the loopback update server.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "SelfUpdateServer.h"
#include "selfupdate/SelfUpdateRun.h"

// Case rows name only the fields they use; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace devlift {
namespace {

namespace fs = std::filesystem;
using Reported = std::pair<SelfUpdateLineKind, std::string>;
constexpr auto kSaid = SelfUpdateLineKind::Said;
constexpr auto kError = SelfUpdateLineKind::Error;
constexpr auto kFailure = SelfUpdateLineKind::Failure;

struct Recorder : SelfUpdateRunObserver {
  std::vector<Reported> Lines;
  // Position first, then size, in the order Progress receives them.
  std::vector<std::pair<uint32_t, uint32_t>> Moves;
  // How many lines had come when the first and the last progress did.
  std::optional<size_t> LinesBeforeProgress;
  // Overwritten by every progress event, so it ends up holding the count at the last one.
  size_t LinesAtLastProgress = 0;
  void Line(SelfUpdateLineKind kind, const std::string& text) override { Lines.emplace_back(kind, text); }
  void Progress(uint32_t position, uint32_t size) override {
    // Only the first event sets this. Being optional, it tells "no progress yet" apart from
    // "progress before any line", which would be 0.
    if (!LinesBeforeProgress) LinesBeforeProgress = Lines.size();
    LinesAtLastProgress = Lines.size();
    Moves.emplace_back(position, size);
  }
};

// One line of text per report, with its kind in front: kSaid with "Better." becomes "said:
// Better.". Used to explain failed expectations, and compared whole where the exact output
// matters.
std::string Printed(const std::vector<Reported>& lines) {
  std::string text;
  for (const auto& [kind, line] : lines)
    text += (kind == kSaid ? "said: " : kind == kError ? "error: " : "failure: ") + line + "\n";
  return text;
}

class SelfUpdateRunTest : public test::SelfUpdateServerTest {
 protected:
  // An empty server means the loopback one. Lines and progress are added to recorder_ without
  // clearing it, so a test that runs more than once has to reset it in between.
  SelfUpdateRunResult Run(bool checkOnly, const std::string& server = "") {
    SelfUpdateRunOptions options;
    options.CheckOnly = checkOnly;
    options.Source.UpdateServerBase = server.empty() ? server_->BaseUrl() : server;
    options.ProgramFolder = program_.Path() + "/";
    return RunSelfUpdate(options, recorder_);
  }

  std::string Updates() const { return config_.Path() + "/Merolux/Updates/"; }

  Recorder recorder_;
};

// Each row sets up one offer and one kind of program copy, then checks the result, the lines and
// the updates directory together. A row's name states the mistake it guards against, not the
// expected outcome.
TEST_F(SelfUpdateRunTest, OutcomesAndTheirLines) {
  // The length equals the Size in the offer below, and the downloaded file is compared with it
  // byte for byte.
  const std::string content(200000, 'p');
  test::WriteFile(root_ / "files/p", content);
  const std::string file = "Source=" + server_->Url("files/p") + "\nTarget=%MAIN_DIR%\\p\nSize=200000\n";
  const std::string offer = "There is an Update available from v to v2.0";
  const std::string packagedOffer =
      "This copy of Devlift was installed by the package manager; update it with the package manager. "
      "Version 2.0 is available.";
  const std::string deadServer = "http://127.0.0.1:" + std::to_string(test::FreeLoopbackPort()) + "/";
  struct Case {
    const char* name;
    std::string descriptor;  // empty: Offer("2.0", file)
    // Replaces the default file section; read only when descriptor is empty.
    std::string fileSection = "";
    bool checkOnly = false;
    bool packaged = false;  // no FileCopy beside the program
    std::string server;     // empty: the loopback server
    // In full and in order, except that a kError row holds just a part of the expected text.
    std::vector<Reported> lines;
    SelfUpdateState check;
    // Left empty when no download may be attempted, in which case no progress may be reported
    // either.
    std::optional<SelfUpdateDownloadState> download;
    bool succeeded;
    // Rows that leave this or the other flags out get false, as omitted members of an aggregate
    // are value-initialised.
    bool downloaded;  // the file lies in the updates directory
  };
  // Designated initialisers have to follow the order of the fields in Case, so moving a field
  // there means reordering the rows too.
  const Case cases[] = {
      {.name = "a newer version with nothing for this one taken for an offer",
       .descriptor = "[General]\nLatestVersion=2.0\nVersionCount=0\n",
       .lines = {{kSaid, "Current version "}, {kSaid, "There is no update available"}},
       .check = SelfUpdateState::None,
       .succeeded = true},
      {.name = "--check-only downloading",
       .checkOnly = true,
       .lines = {{kSaid, "Current version "}, {kSaid, offer}, {kSaid, "Better."}},
       .check = SelfUpdateState::Offered,
       .succeeded = true},
      {.name = "the package manager's copy downloaded over",
       .packaged = true,
       .lines = {{kSaid, "Current version "}, {kSaid, packagedOffer}, {kSaid, "Better."}},
       .check = SelfUpdateState::OfferedToPackageManager,
       .succeeded = false},
      {.name = "the package manager's copy refused a check",
       .checkOnly = true,
       .packaged = true,
       .lines = {{kSaid, "Current version "}, {kSaid, packagedOffer}, {kSaid, "Better."}},
       .check = SelfUpdateState::OfferedToPackageManager,
       .succeeded = true},
      {.name = "a download reported as anything but done",
       .lines = {{kSaid, "Current version "},
                 {kSaid, offer},
                 {kSaid, "Better."},
                 {kSaid, "Downloading  v2.0"},
                 {kSaid, "Downloaded v2.0"}},
       .check = SelfUpdateState::Offered,
       .download = SelfUpdateDownloadState::Downloaded,
       .succeeded = true,
       .downloaded = true},
      {.name = "a failed file download reported as success",
       .fileSection = "Source=" + server_->Url("status/404") + "\nTarget=%MAIN_DIR%\\p\n",
       .lines = {{kSaid, "Current version "},
                 {kSaid, offer},
                 {kSaid, "Better."},
                 {kSaid, "Downloading  v2.0"},
                 {kError, "HTTP 404 Not Found"},
                 {kFailure, "Failed to download"}},
       .check = SelfUpdateState::Offered,
       .download = SelfUpdateDownloadState::Failed,
       .succeeded = false},
      {.name = "an unreachable server taken for no update",
       .server = deadServer,
       .lines = {{kSaid, "Current version "},
                 {kError, "Could not connect"},
                 {kSaid, "Could not get update from Merolux server"}},
       .check = SelfUpdateState::Failed,
       .succeeded = false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The row with the 404 follows one that downloads p. Without this, the old file would still
    // lie there and look like a result of the failed run.
    fs::remove_all(Updates());
    // Also empties LinesBeforeProgress, which would otherwise keep the first run's value.
    recorder_ = {};
    if (!c.descriptor.empty())
      test::WriteFile(root_ / "softwupd/Devlift.ini", c.descriptor);
    else
      Offer("2.0", c.fileSection.empty() ? file : c.fileSection);
    // Set both ways on every pass: the packaged rows remove the helper, and the rows after them
    // need it back to be offered a download.
    if (c.packaged)
      fs::remove(program_ / "FileCopy");
    else
      test::WriteFile(program_ / "FileCopy", "helper");

    const SelfUpdateRunResult result = Run(c.checkOnly, c.server);
    EXPECT_EQ(result.Check.State, c.check);
    // Compares presence first. The states are compared only if both sides have one, so an
    // unexpected or absent download is reported here rather than dereferenced.
    EXPECT_EQ(result.Download.has_value(), c.download.has_value());
    if (result.Download && c.download) {
      EXPECT_EQ(result.Download->State, *c.download);
    }
    EXPECT_EQ(result.Succeeded, c.succeeded);
    // An error's words are the library's: the expected ones lie within them.
    EXPECT_EQ(recorder_.Lines.size(), c.lines.size()) << Printed(recorder_.Lines);
    // Stops at the shorter list, so a missing or extra line shows up as the size mismatch above
    // and not as an access past the end.
    for (size_t i = 0; i < std::min(c.lines.size(), recorder_.Lines.size()); ++i) {
      const auto& [kind, text] = recorder_.Lines[i];
      EXPECT_EQ(kind, c.lines[i].first) << Printed(recorder_.Lines);
      if (kind == kError) {
        EXPECT_NE(text.find(c.lines[i].second), std::string::npos) << Printed(recorder_.Lines);
      } else {
        EXPECT_EQ(text, c.lines[i].second) << Printed(recorder_.Lines);
      }
    }
    EXPECT_EQ(test::Exists(Updates() + "p"), c.downloaded);
    if (c.downloaded) {
      EXPECT_EQ(test::ReadFile(Updates() + "p"), content);
    }
    // Covers the check-only, packaged, no-offer and unreachable rows. The row with the 404 did
    // start a download, so its progress is left unchecked.
    if (!c.download) {
      EXPECT_TRUE(recorder_.Moves.empty()) << "no download, no progress";
    }
  }
}

TEST_F(SelfUpdateRunTest, ProgressComesBetweenTheDownloadsLines) {
  const std::string content(300000, 'p');
  test::WriteFile(root_ / "files/p", content);
  Offer("2.0", "Source=" + server_->Url("files/p") + "\nTarget=%MAIN_DIR%\\p\nSize=300000\n");
  ASSERT_TRUE(Run(false).Succeeded) << Printed(recorder_.Lines);
  ASSERT_FALSE(recorder_.Moves.empty());
  // After "Downloading  v2.0", before "Downloaded v2.0".
  ASSERT_TRUE(recorder_.LinesBeforeProgress);
  // The four are the current version, the offer, "Better." and "Downloading  v2.0". The same count
  // at the last event shows that no line came in the middle of the download, and "Downloaded v2.0"
  // then makes five.
  EXPECT_EQ(*recorder_.LinesBeforeProgress, 4u) << Printed(recorder_.Lines);
  EXPECT_EQ(recorder_.LinesAtLastProgress, 4u) << Printed(recorder_.Lines);
  EXPECT_EQ(recorder_.Lines.size(), 5u) << Printed(recorder_.Lines);
  // The size is the whole file's in every event, and the position may reach it but not pass it.
  for (const auto& [position, size] : recorder_.Moves) {
    EXPECT_EQ(size, 300000u);
    EXPECT_LE(position, size);
  }
  EXPECT_EQ(recorder_.Moves.back().first, 300000u);
}

// The file on offer is not even put on the server here, since the run has to stop before asking
// for it.
TEST_F(SelfUpdateRunTest, NoSettingsFolderIsRefusedBeforeAnythingIsMade) {
  Offer("2.0", "Source=" + server_->Url("files/p") + "\nTarget=%MAIN_DIR%\\p\n");
  // Both variables have to go, as either one is enough to find the settings folder. The guard is a
  // named local so that it lasts through Run; a temporary would be gone before the call.
  const test::EnvGuard noHome{{{"XDG_CONFIG_HOME", std::nullopt}, {"HOME", std::nullopt}}};
  const SelfUpdateRunResult result = Run(false);
  EXPECT_FALSE(result.Succeeded);
  EXPECT_EQ(result.Check.State, SelfUpdateState::Failed);
  EXPECT_FALSE(result.Download);
  // The error is the only line: not even "Current version " comes before it, so the folder is
  // looked for ahead of the check.
  EXPECT_EQ(Printed(recorder_.Lines), "error: cannot find the settings folder: set HOME or XDG_CONFIG_HOME\n");
  EXPECT_TRUE(fs::is_empty(config_.Path())) << "no work folder, no updates directory";
}

}  // namespace
}  // namespace devlift
