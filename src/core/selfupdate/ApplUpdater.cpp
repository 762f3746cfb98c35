#include "selfupdate/ApplUpdater.h"

#include <algorithm>

#include "settings/BuildSettings.h"
#include "settings/Paths.h"
#include "version/VersionInfo.h"

namespace devlift {

ApplUpdaterModel::ApplUpdaterModel(MessageBoxes& boxes, Observer& observer)
    : UpdateServerBase(devlift::UpdateServerBase()), boxes_(boxes), observer_(observer) {
  ApplUpdater.OnProgress = [this](TUpdater* sender, uint32_t position) { ApplUpdaterProgress(sender, position); };
  ApplUpdater.Pump = [this] { observer_.ProcessMessages(); };
}

void ApplUpdaterModel::Changed() { observer_.ViewChanged(view_); }

void ApplUpdaterModel::FormActivate() {
  ApplUpdater.UpdateFile = (WorkDirectory.empty() ? GetSettingsDirectory() : WorkDirectory) + "uappl.ini";
  ApplUpdater.SetCurrentVersion(ReadVersionInfoString(ExecutablePath(), "FileVersion"));
  view_.Caption = "Current version " + ApplUpdater.CurrentVersion();
  Changed();
}

void ApplUpdaterModel::ButtonCheckUpdateClick() {
  // One check per window: the button never comes back.
  view_.ButtonCheckUpdateEnabled = false;
  Changed();
  ApplUpdater.ProxyServer = ProxyServer;
  ApplUpdater.ProxyPort = ProxyPort;
  ApplUpdater.URL = UpdateServerBase + "softwupd/Devlift.ini";
  view_.ProgressBar1.Tag = 0;
  if (ApplUpdater.CheckForUpdate()) {
    view_.SimplePanelUpdateVisible = true;
    view_.LabelUpdate =
        "There is an Update available from v" + ApplUpdater.CurrentVersion() + " to v" + ApplUpdater.LatestVersion();
    view_.MemoUpdate.clear();
    for (int32_t i = 0; i < ApplUpdater.DescriptionCount(); ++i) view_.MemoUpdate.push_back(ApplUpdater.Description(i));
  } else {
    view_.ButtonUpdateVisible = false;
    view_.SimplePanelUpdateVisible = true;
    const std::string& latest = ApplUpdater.LatestVersion();
    view_.LabelUpdate =
        latest.empty() || latest == "0" ? "Could not get update from Merolux server" : "There is no update available";
  }
  Changed();
}

void ApplUpdaterModel::ButtonUpdateClick() {
  view_.ButtonCancelEnabled = false;
  view_.ButtonUpdateEnabled = false;
  view_.ProgressBar1.Tag = 1;
  view_.LabelUpdate = "Downloading  v" + ApplUpdater.LatestVersion();
  Changed();
  if (ApplUpdater.DownloadUpdate()) {
    view_.ModalResult = mrOk;
  } else {
    boxes_.MessageBox("Failed to download", "", MessageBoxes::MB_OK);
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
  if (!view_.SimplePanelUpdateVisible) {
    // The check never finished: nothing can be downloaded.
    view_.SimplePanelUpdateVisible = true;
    view_.ButtonUpdateVisible = false;
    view_.LabelUpdate = "Could not get update from Merolux server";
  }
  view_.ButtonCancelEnabled = true;
  Changed();
}

void ApplUpdaterModel::ApplUpdaterProgress(TUpdater* Sender, uint32_t dwPosition) {
  auto& bar = view_.ProgressBar1;
  if (bar.Tag == 1) {
    view_.MemoUpdateVisible = false;
    bar.Visible = true;
    bar.Max = static_cast<uint32_t>(std::max<int32_t>(0, Sender->iFileSize()));
    bar.Tag = 0;
    bar.Position = dwPosition;
    Changed();
  }
  bar.Position = dwPosition;
  observer_.ProgressChanged(bar);
}

}  // namespace devlift
