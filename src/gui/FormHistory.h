#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QDialog>

#include "history/HistoryView.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QCheckBox;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class QTreeWidget;

namespace devlift {
class StagedActivationRun;
}

namespace devlift::gui {

// "Activate…": the password for the staged job's device, asked each time
// and never stored.
class TFormActivate : public QDialog {
  Q_OBJECT

 public:
  TFormActivate(const HistoryJob& job, QWidget* parent);

  QLineEdit* EditUsername;
  QLineEdit* MaskEditPassword;
  QCheckBox* FtpPassive;
  QPushButton* ButtonActivate;
  QPushButton* ButtonCancel;
};

// File → "Job History…": the jobs the history holds, newest first, mirrored
// from HistoryViewModel and read again every few seconds, so jobs running
// elsewhere show as they go. A staged job's update can be activated from here.
class TFormHistory : public QDialog {
  Q_OBJECT

 public:
  TFormHistory(const std::string& historyFile, QWidget* parent = nullptr);
  ~TFormHistory() override;

  const HistoryViewModel& Model() const { return model_; }
  // Reads the history again and shows what changed; the selection stays.
  void RefreshNow();
  // Selects the row of the job; false when it is not listed.
  bool SelectJob(int64_t jobId);
  // Writes the rows shown as CSV or JSON; false (and an error box) when the file cannot be written.
  bool SaveExport(const QString& path, bool json);
  // The activation started with "Activate…", while it runs; null otherwise.
  bool ActivationRunning() const { return activation_ != nullptr; }
  // Called with the password dialog before it is shown (tests fill it).
  std::function<void(TFormActivate&)> OnActivateDialogCreated;

  // Handlers.
  void ActivateClick();
  void ExportClick(bool json);
  void OpenLogClick();

  QComboBox* ComboDevice;
  QLineEdit* EditFrom;
  QLineEdit* EditTo;
  QTreeWidget* ListJobs;
  QTreeWidget* ListMembers;
  QPlainTextEdit* MemoError;
  QLabel* LabelLog;
  QPushButton* ButtonOpenLog;
  QPushButton* ButtonActivate;
  QPushButton* ButtonExportCsv;
  QPushButton* ButtonExportJson;
  QPushButton* ButtonClose;
  QLabel* LabelStatus;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildControls();
  void ApplyFilters();
  void ShowRows();
  void ShowDetails();
  void PollActivation();
  void ShowProblem();
  // The column widths, for the next time.
  void SaveMemory();
  int64_t SelectedJob() const;

  std::string historyFile_;
  HistoryViewModel model_;
  std::unique_ptr<StagedActivationRun> activation_;
  QTimer* refresh_;
  QTimer* poll_;
  std::string logPath_;
  bool showingProblem_ = false;
};

}  // namespace devlift::gui
