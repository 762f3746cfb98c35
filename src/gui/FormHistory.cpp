/*
 * Lists the recorded jobs with the files, error and log of the selected one, and activates a
 * staged job's update. A two-second timer has the model read the history again; the rows are
 * rebuilt when it reports a change or a filter is applied, and the lower half of the window then
 * follows the selection. An activation is one object in activation_, watched by a second timer
 * from the accepted password dialog until it finishes or the window closes. While that object
 * exists, the Activate button stays disabled and no second run can start.
 */
#include "FormHistory.h"

#include <fstream>

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "QtMessageBoxes.h"
#include "WidgetPlacing.h"
#include "mainwindow/StagedActivationRun.h"
#include "settings/Paths.h"
#include "settings/WindowSettings.h"

namespace devlift::gui {

namespace {

// Often enough to follow a job running elsewhere, rarely enough to cost nothing.
constexpr int kRefreshMilliseconds = 2000;
constexpr int kPollMilliseconds = 100;

QString Text(const std::string& text) { return QString::fromStdString(text); }

// The order is that of the fields in ShowRows, where index 7, the bytes sent, is right-aligned.
// The count also decides whether remembered column widths still fit, so a ninth column makes the
// constructor pass over widths stored for eight.
const QStringList kJobColumns = {"Time", "Device", "Model", "Kind", "OS", "Application", "Outcome", "Bytes sent"};
const QStringList kMemberColumns = {"File", "Size (bytes)", "CRC-32", "Sent", "Confirmed"};

}  // namespace

// Only collects the answers: the caller reads the public edits once exec() has returned Accepted,
// while the dialog object still exists. The user name starts with the job's own; the passive
// choice starts unchecked.
TFormActivate::TFormActivate(const HistoryJob& job, QWidget* parent) : QDialog(parent) {
  setObjectName("FormActivate");
  setWindowTitle("Activate Staged Update");
  auto* layout = new QVBoxLayout(this);
  auto* intro = new QLabel(Text("Activate the update staged on " + job.DeviceAddress +
                                (job.ModelName.empty() ? "" : " (" + job.ModelName + ")") +
                                ".\nThe device checks the staged files and restarts with the new versions."),
                           this);
  intro->setWordWrap(true);
  layout->addWidget(intro);
  auto* form = new QFormLayout;
  EditUsername = new QLineEdit(Text(job.UserName), this);
  EditUsername->setObjectName("EditUsername");
  MaskEditPassword = new QLineEdit(this);
  MaskEditPassword->setObjectName("MaskEditPassword");
  MaskEditPassword->setEchoMode(QLineEdit::Password);
  FtpPassive = new QCheckBox("FTP Passive protocol", this);
  FtpPassive->setObjectName("FtpPassive");
  form->addRow("FTP User Name:", EditUsername);
  form->addRow("FTP Password:", MaskEditPassword);
  form->addRow("", FtpPassive);
  layout->addLayout(form);
  auto* buttons = new QDialogButtonBox(this);
  ButtonActivate = buttons->addButton("&Activate", QDialogButtonBox::AcceptRole);
  ButtonActivate->setObjectName("ButtonActivate");
  ButtonCancel = buttons->addButton("&Cancel", QDialogButtonBox::RejectRole);
  ButtonCancel->setObjectName("ButtonCancel");
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  MaskEditPassword->setFocus();
}

// The file name goes to the model and is also kept, because ActivateClick hands it to each
// activation. BuildControls comes first, since the remembered widths and the first RefreshNow need
// the lists.
TFormHistory::TFormHistory(const std::string& historyFile, QWidget* parent)
    : QDialog(parent), historyFile_(historyFile), model_(historyFile) {
  setObjectName("FormHistory");
  setWindowTitle("Job History");
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                 Qt::WindowCloseButtonHint);
  BuildControls();
  refresh_ = new QTimer(this);
  connect(refresh_, &QTimer::timeout, this, [this] { RefreshNow(); });
  refresh_->start(kRefreshMilliseconds);
  poll_ = new QTimer(this);
  connect(poll_, &QTimer::timeout, this, [this] { PollActivation(); });
  RunHandler([this] {
    const WindowMemory memory = ReadWindowMemory(GetSettingsDirectory());
    // Remembered widths replace the defaults of BuildControls only when there is one for each
    // column. With eight columns, a stored list of seven, or none at all, leaves the defaults.
    if (memory.HistoryColumns.size() == static_cast<size_t>(kJobColumns.size()))
      for (int i = 0; i < kJobColumns.size(); ++i) ListJobs->setColumnWidth(i, memory.HistoryColumns[i]);
  });
  RefreshNow();
}

// Defined here because the header only forward-declares StagedActivationRun, and the unique_ptr
// needs the complete type to delete it.
TFormHistory::~TFormHistory() = default;

void TFormHistory::SaveMemory() {
  RunHandler([this] {
    const std::string directory = GetSettingsDirectory();
    // Read first and written back whole, so that what the memory holds besides the history columns
    // is kept.
    WindowMemory memory = ReadWindowMemory(directory);
    // Without this the widths would be appended: eight stored and eight new make sixteen, which
    // the constructor's count check would refuse.
    memory.HistoryColumns.clear();
    for (int i = 0; i < kJobColumns.size(); ++i) memory.HistoryColumns.push_back(ListJobs->columnWidth(i));
    WriteWindowMemory(memory, directory);
  });
}

void TFormHistory::BuildControls() {
  auto* layout = new QVBoxLayout(this);
  auto* filters = new QHBoxLayout;
  filters->addWidget(new QLabel("Device:", this));
  ComboDevice = new QComboBox(this);
  ComboDevice->setObjectName("ComboDevice");
  ComboDevice->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  ComboDevice->setMinimumContentsLength(18);
  // ApplyFilters passes an entry's data, not its caption, to the model. This entry carries a null
  // string; those added in RefreshNow carry the device's own text.
  ComboDevice->addItem("All devices", QString());
  filters->addWidget(ComboDevice);
  filters->addSpacing(16);
  filters->addWidget(new QLabel("From:", this));
  EditFrom = new QLineEdit(this);
  EditFrom->setObjectName("EditFrom");
  EditFrom->setPlaceholderText("YYYY-MM-DD");
  EditFrom->setMaximumWidth(110);
  filters->addWidget(EditFrom);
  filters->addWidget(new QLabel("To:", this));
  EditTo = new QLineEdit(this);
  EditTo->setObjectName("EditTo");
  EditTo->setPlaceholderText("YYYY-MM-DD");
  EditTo->setMaximumWidth(110);
  filters->addWidget(EditTo);
  filters->addStretch(1);
  layout->addLayout(filters);

  auto* splitter = new QSplitter(Qt::Vertical, this);
  ListJobs = new QTreeWidget(splitter);
  ListJobs->setObjectName("ListJobs");
  ListJobs->setRootIsDecorated(false);
  ListJobs->setUniformRowHeights(true);
  ListJobs->setAlternatingRowColors(true);
  ListJobs->setHeaderLabels(kJobColumns);
  // One width for each heading. The loop runs to the number of headings, so a new heading needs a
  // width here too, or the loop reads past the array.
  const int jobWidths[] = {150, 160, 110, 70, 140, 140, 160, 90};
  for (int i = 0; i < kJobColumns.size(); ++i) ListJobs->setColumnWidth(i, jobWidths[i]);

  auto* details = new QWidget(splitter);
  auto* detailsLayout = new QVBoxLayout(details);
  detailsLayout->setContentsMargins(0, 0, 0, 0);
  detailsLayout->addWidget(new QLabel("Files of the selected job:", details));
  ListMembers = new QTreeWidget(details);
  ListMembers->setObjectName("ListMembers");
  ListMembers->setRootIsDecorated(false);
  ListMembers->setHeaderLabels(kMemberColumns);
  const int memberWidths[] = {200, 100, 90, 200, 110};
  for (int i = 0; i < kMemberColumns.size(); ++i) ListMembers->setColumnWidth(i, memberWidths[i]);
  detailsLayout->addWidget(ListMembers, 2);
  detailsLayout->addWidget(new QLabel("Error:", details));
  MemoError = new QPlainTextEdit(details);
  MemoError->setObjectName("MemoError");
  MemoError->setReadOnly(true);
  MemoError->setMaximumHeight(70);
  detailsLayout->addWidget(MemoError);
  auto* logRow = new QHBoxLayout;
  logRow->addWidget(new QLabel("Job log:", details));
  LabelLog = new QLabel(details);
  LabelLog->setObjectName("LabelLog");
  LabelLog->setTextInteractionFlags(Qt::TextSelectableByMouse);
  logRow->addWidget(LabelLog, 1);
  ButtonOpenLog = new QPushButton("&Open Log", details);
  ButtonOpenLog->setObjectName("ButtonOpenLog");
  logRow->addWidget(ButtonOpenLog);
  detailsLayout->addLayout(logRow);
  splitter->setStretchFactor(0, 3);
  splitter->setStretchFactor(1, 2);
  layout->addWidget(splitter, 1);

  LabelStatus = new QLabel(this);
  LabelStatus->setObjectName("LabelStatus");
  LabelStatus->setWordWrap(true);
  layout->addWidget(LabelStatus);
  auto* buttons = new QHBoxLayout;
  ButtonActivate = new QPushButton("&Activate…", this);
  ButtonActivate->setObjectName("ButtonActivate");
  ButtonExportCsv = new QPushButton("Export &CSV…", this);
  ButtonExportCsv->setObjectName("ButtonExportCsv");
  ButtonExportJson = new QPushButton("Export &JSON…", this);
  ButtonExportJson->setObjectName("ButtonExportJson");
  ButtonClose = new QPushButton("Close", this);
  ButtonClose->setObjectName("ButtonClose");
  buttons->addWidget(ButtonActivate);
  buttons->addStretch(1);
  buttons->addWidget(ButtonExportCsv);
  buttons->addWidget(ButtonExportJson);
  buttons->addWidget(ButtonClose);
  layout->addLayout(buttons);
  resize(1100, 640);

  // activated comes only from a choice by the user, so the entries RefreshNow adds do not apply
  // the filters.
  connect(ComboDevice, qOverload<int>(&QComboBox::activated), this, [this] { ApplyFilters(); });
  // editingFinished waits for Enter or for the focus to leave, so a half-typed date such as 2026-1
  // is not checked while the user is still typing.
  connect(EditFrom, &QLineEdit::editingFinished, this, [this] { ApplyFilters(); });
  connect(EditTo, &QLineEdit::editingFinished, this, [this] { ApplyFilters(); });
  connect(ListJobs, &QTreeWidget::itemSelectionChanged, this, [this] { ShowDetails(); });
  connect(ButtonActivate, &QPushButton::clicked, this, [this] { RunHandler([this] { ActivateClick(); }); });
  connect(ButtonExportCsv, &QPushButton::clicked, this, [this] { RunHandler([this] { ExportClick(false); }); });
  connect(ButtonExportJson, &QPushButton::clicked, this, [this] { RunHandler([this] { ExportClick(true); }); });
  connect(ButtonOpenLog, &QPushButton::clicked, this, [this] { RunHandler([this] { OpenLogClick(); }); });
  connect(ButtonClose, &QPushButton::clicked, this, &QDialog::close);
}

void TFormHistory::RefreshNow() {
  if (model_.Refresh()) ShowRows();
  // The device list grows as jobs of new devices are recorded.
  for (const std::string& device : model_.Devices())
    if (ComboDevice->findData(Text(device)) < 0) ComboDevice->addItem(Text(device), Text(device));
  ShowProblem();
}

void TFormHistory::ShowProblem() {
  // An activation's progress or result stays until a problem reading the history replaces it.
  if (!model_.Problem().empty()) {
    LabelStatus->setText(Text(model_.Problem()));
    // Remembers that the label holds a problem text, so that a later call without a problem knows
    // it may clear it.
    showingProblem_ = true;
  } else if (showingProblem_) {
    LabelStatus->clear();
    showingProblem_ = false;
  }
}

void TFormHistory::ApplyFilters() {
  model_.SetDeviceFilter(ComboDevice->currentData().toString().toStdString());
  if (!model_.SetDateFilter(EditFrom->text().trimmed().toStdString(), EditTo->text().trimmed().toStdString())) {
    LabelStatus->setText("Dates are written YYYY-MM-DD, e.g. 2026-12-17.");
    showingProblem_ = true;
  } else
    ShowProblem();
  ShowRows();
}

// Returns 0 when nothing is selected, which ShowRows and ShowDetails take as no job. The id comes
// from column 0's UserRole, where ShowRows put it.
int64_t TFormHistory::SelectedJob() const {
  const auto items = ListJobs->selectedItems();
  return items.isEmpty() ? 0 : items.front()->data(0, Qt::UserRole).toLongLong();
}

bool TFormHistory::SelectJob(int64_t jobId) {
  for (int i = 0; i < ListJobs->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = ListJobs->topLevelItem(i);
    if (item->data(0, Qt::UserRole).toLongLong() == jobId) {
      // Making the item current also selects it, and the selection signal then runs ShowDetails.
      ListJobs->setCurrentItem(item);
      return true;
    }
  }
  return false;
}

// Rebuilds the list from the model and puts the selection back by job id, since the old items are
// deleted and positions can shift. When a new job arrives at the top, the selected row moves from
// 3 to 4, but its id still finds it.
void TFormHistory::ShowRows() {
  const int64_t selected = SelectedJob();
  {
    // Keeps clear() from signalling a selection change, which would run ShowDetails on an emptied
    // list. The block ends before the selection is put back, because SelectJob relies on that
    // signal.
    const QSignalBlocker blocker(ListJobs);
    ListJobs->clear();
    for (const HistoryRow& row : model_.Rows()) {
      auto* item =
          new QTreeWidgetItem(QStringList{Text(row.Time), Text(row.Device), Text(row.Model), Text(row.Kind),
                                          Text(row.Os), Text(row.Application), Text(row.Outcome), Text(row.BytesSent)});
      item->setData(0, Qt::UserRole, QVariant::fromValue<qlonglong>(row.JobId));
      item->setTextAlignment(7, Qt::AlignRight | Qt::AlignVCenter);
      if (row.Failed)
        for (int i = 0; i < kJobColumns.size(); ++i) item->setForeground(i, QColor(0xB0, 0x00, 0x00));
      ListJobs->addTopLevelItem(item);
    }
  }
  // A row found by SelectJob brings its details through the signal. With no earlier selection, or
  // a job no longer listed, no signal comes, so ShowDetails is called directly to empty the
  // fields.
  if (!selected || !SelectJob(selected)) ShowDetails();
}

// Fills the lower half for the selected job, or clears it with an empty HistoryDetails. It also
// sets the Activate button, so it has to run again after activation_ is released.
void TFormHistory::ShowDetails() {
  const int64_t selected = SelectedJob();
  const HistoryDetails details = selected ? model_.Details(selected) : HistoryDetails{};
  ListMembers->clear();
  for (const HistoryMemberRow& member : details.Members) {
    auto* item = new QTreeWidgetItem(QStringList{Text(member.Name), Text(member.Size), Text(member.Crc32),
                                                 Text(member.Sent), Text(member.Confirmed)});
    item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    ListMembers->addTopLevelItem(item);
  }
  MemoError->setPlainText(Text(details.ErrorText));
  logPath_ = details.LogPath;
  LabelLog->setText(logPath_.empty() ? "none written" : Text(logPath_));
  ButtonOpenLog->setEnabled(!logPath_.empty());
  bool canActivate = false;
  for (const HistoryRow& row : model_.Rows())
    if (row.JobId == selected) canActivate = row.CanActivate;
  ButtonActivate->setEnabled(canActivate && !activation_);
}

void TFormHistory::OpenLogClick() {
  if (!logPath_.empty()) QDesktopServices::openUrl(QUrl::fromLocalFile(Text(logPath_)));
}

bool TFormHistory::SaveExport(const QString& path, bool json) {
  // Made before the file is opened, so an error while making the text leaves an existing file as
  // it was.
  const std::string text = json ? model_.Json() : model_.Csv();
  std::ofstream file(path.toStdString(), std::ios::binary | std::ios::trunc);
  file << text;
  // close() flushes the buffer, so a full disk may show only here. The check after it covers a
  // failed open, write and flush together.
  file.close();
  if (!file) {
    ShowErrorBox("Cannot write " + path.toStdString());
    return false;
  }
  return true;
}

void TFormHistory::ExportClick(bool json) {
  const QString path = QFileDialog::getSaveFileName(this, json ? "Export as JSON" : "Export as CSV",
                                                    json ? "history.json" : "history.csv",
                                                    json ? "JSON files (*.json)" : "CSV files (*.csv)");
  if (!path.isEmpty()) SaveExport(path, json);
}

void TFormHistory::ActivateClick() {
  const auto job = model_.Job(SelectedJob());
  // One run at a time: a second would replace the object in activation_, and the first run with
  // it.
  if (!job || activation_) return;
  TFormActivate dialog(*job, this);
  if (OnActivateDialogCreated) OnActivateDialogCreated(dialog);
  if (dialog.exec() != QDialog::Accepted) return;
  JobInputs inputs;
  inputs.DeviceAddress = job->DeviceAddress;
  inputs.UserName = dialog.EditUsername->text().toStdString();
  inputs.PassiveMode = dialog.FtpPassive->isChecked();
  inputs.Password = dialog.MaskEditPassword->text().toStdString();
  // The edit goes with the dialog; the run holds the only copy.
  dialog.MaskEditPassword->clear();
  activation_ = std::make_unique<StagedActivationRun>(inputs, historyFile_);
  // Overwrites this function's copy of the password. It has to follow the construction of the run,
  // which would otherwise be given the zero characters.
  inputs.Password.assign(inputs.Password.size(), '\0');
  ButtonActivate->setEnabled(false);
  LabelStatus->setText("Activating the update staged on " + Text(job->DeviceAddress) + "...");
  poll_->start(kPollMilliseconds);
}

void TFormHistory::PollActivation() {
  if (!activation_) return;
  const ActivationProgress progress = activation_->Progress();
  if (progress.CdDriveQuestion) {
    // Paused so that a tick arriving while the question is open cannot ask it again.
    poll_->stop();
    activation_->AskCdDrive(AppMessageBoxes());
    poll_->start(kPollMilliseconds);
    return;
  }
  if (!progress.Finished) {
    if (!progress.Stage.empty()) LabelStatus->setText(Text(progress.Stage));
    return;
  }
  poll_->stop();
  // Released before ShowDetails, which enables the Activate button only when activation_ is null.
  // progress is a local object, so its result can still be shown.
  activation_.reset();
  LabelStatus->setText(Text(progress.Result));
  QPalette palette = LabelStatus->palette();
  palette.setColor(QPalette::WindowText, progress.Succeeded ? QColor(0x00, 0x60, 0x00) : QColor(0xB0, 0x00, 0x00));
  LabelStatus->setPalette(palette);
  RefreshNow();
  // RefreshNow rebuilds the rows only on a change in the history; this call brings the button up
  // to date either way.
  ShowDetails();
}

void TFormHistory::closeEvent(QCloseEvent* event) {
  // A running activation is reset, so the device never takes half of one.
  poll_->stop();
  activation_.reset();
  SaveMemory();
  QDialog::closeEvent(event);
}

}  // namespace devlift::gui
