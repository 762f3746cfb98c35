#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/MessageBoxes.h"
#include "updater/UpdateSource.h"
#include "updater/Updater.h"

namespace devlift {

struct SelfUpdateCheck;

// The self-update window as plain values; the Qt window only mirrors them.
struct ApplUpdaterView {
  std::string Caption;

  bool ButtonCheckUpdateEnabled = true;
  // Once shown, the panel covers "Check Update".
  bool SimplePanelUpdateVisible = false;

  std::string LabelUpdate = "LabelUpdate";
  std::vector<std::string> MemoUpdate;
  bool MemoUpdateVisible = true;

  struct Bar {
    uint32_t Position = 0;
    uint32_t Max = 100;
    bool Visible = false;
    int Tag = 0;  // 1 = armed: the next progress event shows the bar and sets its maximum
  } ProgressBar1;

  bool ButtonUpdateVisible = true;
  bool ButtonUpdateEnabled = true;
  bool ButtonCancelVisible = true;
  bool ButtonCancelEnabled = true;

  int ModalResult = mrNone;
};

// The logic of the window that updates the program itself: shows its own
// version, asks the update server for a newer one and downloads it. The
// handlers run on the caller's thread; the blocking check and download call
// Observer::ProcessMessages while they wait.
class ApplUpdaterModel {
 public:
  class Observer {
   public:
    virtual ~Observer() = default;
    virtual void ViewChanged(const ApplUpdaterView& /*view*/) {}
    // Progress bar moved; called far more often than ViewChanged.
    virtual void ProgressChanged(const ApplUpdaterView::Bar& /*bar*/) {}
    virtual void ProcessMessages() {}
  };

  ApplUpdaterModel(MessageBoxes& boxes, Observer& observer);
  ApplUpdaterModel(const ApplUpdaterModel&) = delete;
  ApplUpdaterModel& operator=(const ApplUpdaterModel&) = delete;

  const ApplUpdaterView& View() const { return view_; }

  // Handlers of the window.
  void FormActivate();
  void ButtonCheckUpdateClick();
  void ButtonUpdateClick();
  void ButtonCancelClick();
  void ApplUpdaterProgress(TUpdater* Sender, uint32_t dwPosition);
  // An error escaped the check or the download (HTTP errors pass through the
  // updater): show it and leave "&Cancel" usable, since the window has no
  // close box.
  void HandlerFailed(const std::string& message);

  // The update server's base address is the build's; the main window sets
  // the proxy before the window is shown. A trusted key left empty is the
  // configured one (ConfigureSignedSource); SourceLocation is not read.
  UpdateSource Source;
  // Where "uappl.ini" goes (ends with a separator); empty: the settings directory.
  std::string WorkDirectory;
  // The running program's folder (ends with a separator); decides whether
  // this copy may replace itself or is the package manager's (ProgramOwnerOf).
  std::string ProgramFolder;

  TUpdater ApplUpdater;

 private:
  void Changed();
  // The panel shows what the check came to.
  void ShowCheck(const SelfUpdateCheck& check);

  MessageBoxes& boxes_;
  Observer& observer_;
  ApplUpdaterView view_;
};

}  // namespace devlift
