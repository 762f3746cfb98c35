// The self-update window's logic without a window, against the loopback
// update server.
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "SelfUpdateServer.h"
#include "files/ProgramLocation.h"
#include "selfupdate/ApplUpdater.h"
#include "support/BoxRecorder.h"
#include "version/VersionInfo.h"

namespace devlift {
namespace {

namespace fs = std::filesystem;
using test::WriteFile;

// Every state the window would show, in order.
struct Recorder : ApplUpdaterModel::Observer {
  // Whole copies, so an early state can still be checked after the model has moved on.
  std::vector<ApplUpdaterView> Views;
  std::vector<ApplUpdaterView::Bar> Bars;
  void ViewChanged(const ApplUpdaterView& view) override { Views.push_back(view); }
  void ProgressChanged(const ApplUpdaterView::Bar& bar) override { Bars.push_back(bar); }
};

// The model gets the recorders in place of a window. A test writes an offer, calls the button
// handlers as clicks would, then reads View() and what was recorded.
class ApplUpdaterTest : public test::SelfUpdateServerTest {
 protected:
  // The base goes first, because NewModel reads the server's address and the folders' paths.
  void SetUp() override {
    SelfUpdateServerTest::SetUp();
    NewModel();
  }

  // Also called in mid-test to start over with a fresh model. The recorders stay the same objects,
  // so what an earlier model reported is still in them.
  void NewModel() {
    model_ = std::make_unique<ApplUpdaterModel>(boxes_, recorder_);
    model_->Source.UpdateServerBase = server_->BaseUrl();
    model_->WorkDirectory = work_.Path() + "/";
    model_->ProgramFolder = program_.Path() + "/";
  }

  // Members are destroyed in reverse order, so model_ goes before the two recorders it was
  // constructed with. Keep it last.
  test::BoxRecorder boxes_;
  Recorder recorder_;
  std::unique_ptr<ApplUpdaterModel> model_;
};

TEST_F(ApplUpdaterTest, ProgramWithoutVersionBlockShowsNothingAfterTheWords) {
  model_->FormActivate();
  EXPECT_EQ(model_->View().Caption, "Current version ");
  EXPECT_EQ(model_->ApplUpdater.UpdateFile, work_.Path() + "/uappl.ini");
  // The empty version is older than any offer.
  Offer("1.0", "Source=" + server_->Url("files/p") + "\nTarget=%MAIN_DIR%\\p\n");
  model_->ButtonCheckUpdateClick();
  // Nothing stands between the first "v" and " to" because the current version is empty.
  EXPECT_EQ(model_->View().LabelUpdate, "There is an Update available from v to v1.0");
}

TEST_F(ApplUpdaterTest, FirstDownloadProgressPutsTheBarInTheMemosPlace) {
  // As many bytes as the offer's Size, so the bar's Max and its last Position must both come to
  // 300000.
  const std::string content(300000, 'p');
  WriteFile(root_ / "files/p", content);
  Offer("2.0", "Source=" + server_->Url("files/p") + "\nTarget=%MAIN_DIR%\\p\nSize=300000\n");
  model_->FormActivate();
  model_->ButtonCheckUpdateClick();
  // The memo has to be visible here, or finding it hidden later would prove nothing.
  ASSERT_TRUE(model_->View().SimplePanelUpdateVisible);
  ASSERT_TRUE(model_->View().MemoUpdateVisible);
  // Drops the states of activation and check, so that Views[0] is the first one the update click
  // causes.
  recorder_.Views.clear();
  recorder_.Bars.clear();

  model_->ButtonUpdateClick();
  // An assertion rather than an expectation, since the lines below index into Views.
  ASSERT_GE(recorder_.Views.size(), 3u);
  // Both buttons go first, then the label names the version, two blanks and all.
  EXPECT_FALSE(recorder_.Views[0].ButtonUpdateEnabled);
  EXPECT_FALSE(recorder_.Views[0].ButtonCancelEnabled);
  EXPECT_EQ(recorder_.Views[0].LabelUpdate, "Downloading  v2.0");
  // Tag is 1 until the first progress event, which sets up the bar and drops it to 0. That is how
  // later events are kept from changing the view again.
  EXPECT_EQ(recorder_.Views[0].ProgressBar1.Tag, 1);
  const ApplUpdaterView& armed = recorder_.Views[1];
  EXPECT_TRUE(armed.ProgressBar1.Visible);
  EXPECT_FALSE(armed.MemoUpdateVisible);
  EXPECT_EQ(armed.ProgressBar1.Max, 300000u);
  EXPECT_EQ(armed.ProgressBar1.Tag, 0);
  // Later events only move the bar: one view change for the first event alone.
  EXPECT_EQ(recorder_.Views.size(), 3u);
  ASSERT_FALSE(recorder_.Bars.empty());
  for (const auto& bar : recorder_.Bars) EXPECT_EQ(bar.Max, 300000u);
  EXPECT_EQ(recorder_.Bars.back().Position, 300000u);
  EXPECT_EQ(model_->View().ModalResult, mrOk);
  // The download lands in the updates directory under the settings folder, although the offer's
  // Target names the program's folder.
  EXPECT_EQ(test::ReadFile(config_.Path() + "/Merolux/Updates/p"), content);
}

TEST_F(ApplUpdaterTest, ErrorOfTheCheckLeavesCancelAsTheWayOut) {
  // Replaces the address NewModel set with a port where no server is expected to answer, so the
  // check fails on connecting.
  model_->Source.UpdateServerBase = "http://127.0.0.1:" + std::to_string(test::FreeLoopbackPort()) + "/";
  model_->FormActivate();
  // The handler lets the error out with the check button already disabled. The test then does the
  // caller's part and passes a text of its own to HandlerFailed, which shows it unchanged and
  // opens the panel with Cancel.
  EXPECT_ANY_THROW(model_->ButtonCheckUpdateClick());
  EXPECT_FALSE(model_->View().ButtonCheckUpdateEnabled);
  model_->HandlerFailed("Connection refused");
  EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{"Connection refused"});
  EXPECT_TRUE(model_->View().SimplePanelUpdateVisible);
  EXPECT_FALSE(model_->View().ButtonUpdateVisible);
  EXPECT_TRUE(model_->View().ButtonCancelEnabled);
  EXPECT_EQ(model_->View().LabelUpdate, "Could not get update from Merolux server");
  model_->ButtonCancelClick();
  EXPECT_EQ(model_->View().ModalResult, mrCancel);
}

TEST_F(ApplUpdaterTest, PackagedCopyNamesTheOfferAndLeavesOnlyCancel) {
  // A program folder without FileCopy is what makes the model treat this copy as the package
  // manager's.
  fs::remove(program_ / "FileCopy");
  WriteFile(root_ / "files/p", "payload");
  Offer("2.0", "Source=" + server_->Url("files/p") + "\nTarget=%MAIN_DIR%\\p\n");
  model_->FormActivate();
  model_->ButtonCheckUpdateClick();
  const ApplUpdaterView& view = model_->View();
  EXPECT_TRUE(view.SimplePanelUpdateVisible);
  EXPECT_EQ(view.LabelUpdate,
            "This copy of Devlift was installed by the package manager; update it with the package manager. "
            "Version 2.0 is available.");
  EXPECT_EQ(view.MemoUpdate, std::vector<std::string>{"Better."}) << "what the new version brings is still shown";
  EXPECT_FALSE(view.ButtonUpdateVisible) << "the package manager's files are not downloaded over";
  EXPECT_TRUE(view.ButtonCancelVisible);
  EXPECT_TRUE(view.ButtonCancelEnabled);
  // The check alone must not have fetched the file, even though the server has it ready.
  EXPECT_FALSE(test::Exists(config_.Path() + "/Merolux/Updates/p"));
}

TEST_F(ApplUpdaterTest, TargetsOutsideTheProgramAndUpdatesFoldersAreRefused) {
  WriteFile(root_ / "files/p", "payload");
  // The second case appends "../" straight to this path, so it relies on the path ending in a
  // slash.
  const std::string program = ProgramDirectory();
  struct Case {
    const char* name;
    std::string target;
    std::string outside;  // where it would have been written
  };
  const Case cases[] = {
      {.name = "absolute path beside the program's folder",
       .target = work_.Path() + "/p",
       .outside = work_.Path() + "/p"},
      {.name = "traversal out of the program's folder",
       .target = program + "../escaped-by-applupdater-test",
       .outside = program + "../escaped-by-applupdater-test"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own model, so the refusal of one target can't influence the next.
    NewModel();
    Offer("2.0", "Source=" + server_->Url("files/p") + "\nTarget=" + c.target + "\n");
    model_->FormActivate();
    model_->ButtonCheckUpdateClick();
    try {
      model_->ButtonUpdateClick();
      // Reached only if the click did not throw. It records the failure and the case goes on to
      // look for the file.
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
      // rfind with position 0 can match only at the start, so a result of 0 means the message
      // begins with the refused target; what follows the colon is left open.
      EXPECT_EQ(std::string(error.what()).rfind("Refused target " + c.target + ":", 0), 0u) << error.what();
    }
    // The error is not enough on its own: nothing may have been written before it was raised.
    EXPECT_FALSE(fs::exists(c.outside));
  }
}

}  // namespace
}  // namespace devlift
