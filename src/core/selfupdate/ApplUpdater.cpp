/*
 * Runs the self-update window as handlers that edit one view value and hand the whole of it to the
 * observer. Activation comes first, because it gives the updater its descriptor path and current
 * version; the check then opens the panel, and the download works on what that check left in the
 * updater. During a transfer the updater reports back through the progress callback, where the
 * bar's Tag tells a download's first event from the rest.
 */
#include "selfupdate/ApplUpdater.h"

#include <algorithm>

#include "files/ProgramLocation.h"
#include "selfupdate/SelfUpdate.h"
#include "settings/Paths.h"
#include "settings/SourceSettings.h"

namespace devlift {

ApplUpdaterModel::ApplUpdaterModel(MessageBoxes& boxes, Observer& observer)
    : ProgramFolder(ProgramDirectory()), ApplUpdater(GetUpdateDirectory()), boxes_(boxes), observer_(observer) {
  DefaultUpdateServer(Source);
  ApplUpdater.OnProgress = [this](TUpdater* sender, uint32_t position) { ApplUpdaterProgress(sender, position); };
  ApplUpdater.Pump = [this] { observer_.ProcessMessages(); };
}

void ApplUpdaterModel::Changed() { observer_.ViewChanged(view_); }

void ApplUpdaterModel::FormActivate() {
  PrepareSelfUpdate(ApplUpdater, WorkDirectory);
  view_.Caption = SelfUpdateCaption(ApplUpdater);
  Changed();
}

void ApplUpdaterModel::ButtonCheckUpdateClick() {
  // One check per window: the button never comes back.
  view_.ButtonCheckUpdateEnabled = false;
  // Published before the blocking check, so the button already shows as disabled while the check
  // runs.
  Changed();
  view_.ProgressBar1.Tag = 0;
  SelfUpdateSource source = ConfiguredSelfUpdateSource(Source, ProgramFolder);
  source.WorkDirectory = WorkDirectory;
  ShowCheck(CheckSelfUpdate(ApplUpdater, source));
}

void ApplUpdaterModel::ShowCheck(const SelfUpdateCheck& check) {
  view_.SimplePanelUpdateVisible = true;
  view_.LabelUpdate = check.Message;
  // What the new version brings is worth reading also when the package
  // manager installs it; only this window's download is withheld.
  if (SelfUpdateOffered(check)) view_.MemoUpdate = check.Description;
  if (!SelfUpdateDownloadAllowed(check)) view_.ButtonUpdateVisible = false;
  Changed();
}

void ApplUpdaterModel::ButtonUpdateClick() {
  view_.ButtonCancelEnabled = false;
  view_.ButtonUpdateEnabled = false;
  view_.ProgressBar1.Tag = 1;
  view_.LabelUpdate = SelfUpdateDownloadingText(ApplUpdater);
  Changed();
  if (DownloadSelfUpdate(ApplUpdater).State != SelfUpdateDownloadState::Failed) {
    view_.ModalResult = mrOk;
  } else {
    boxes_.MessageBox(kSelfUpdateDownloadFailed, "", MessageBoxes::MB_OK);
    view_.ModalResult = mrCancel;
  }
  Changed();
}

void ApplUpdaterModel::ButtonCancelClick() {
  view_.ModalResult = mrCancel;
  Changed();
}

void ApplUpdaterModel::HandlerFailed(const std::string& message) {
  boxes_.MessageBox(message, "Devlift", MessageBoxes::MB_ICONERROR);
  view_.ButtonCancelEnabled = true;
  if (!view_.SimplePanelUpdateVisible) {
    // The check never finished: nothing can be downloaded.
    ShowCheck(FailedSelfUpdateCheck());
    return;
  }
  Changed();
}

void ApplUpdaterModel::ApplUpdaterProgress(TUpdater* Sender, uint32_t dwPosition) {
  auto& bar = view_.ProgressBar1;
  // Tag is 1 only from ButtonUpdateClick until the first progress event; events during the check
  // find 0 and move the bar without showing it.
  if (bar.Tag == 1) {
    view_.MemoUpdateVisible = false;
    bar.Visible = true;
    // A negative size becomes 0, since a plain cast would turn -1 into 4294967295.
    bar.Max = static_cast<uint32_t>(std::max<int32_t>(0, Sender->iFileSize()));
    bar.Tag = 0;
    bar.Position = dwPosition;
    Changed();
  }
  bar.Position = dwPosition;
  observer_.ProgressChanged(bar);
}

}  // namespace devlift
