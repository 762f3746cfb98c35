#pragma once

#include <functional>
#include <memory>

#include <QDialog>

#include "selfupdate/ApplUpdater.h"

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace devlift::gui {

// The window that updates the program itself, mirroring ApplUpdaterModel.
class TFormApplUpdater : public QDialog, private ApplUpdaterModel::Observer {
  Q_OBJECT

 public:
  TFormApplUpdater(QWidget* owner, MessageBoxes& boxes);
  ~TFormApplUpdater() override;

  ApplUpdaterModel& Model() { return *model_; }
  // Centres over the owner and shows the window modally; 1 OK, 2 Cancel.
  int ShowModal();
  bool Busy() const { return busy_; }

  QLabel* Image1;
  QPushButton* ButtonCheckUpdate;
  QWidget* SimplePanelUpdate;
  QLabel* LabelUpdate;
  QProgressBar* ProgressBar1;
  QPlainTextEdit* MemoUpdate;
  QPushButton* ButtonUpdate;
  QPushButton* ButtonCancel;

 signals:
  void viewChanged();

 protected:
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void ViewChanged(const ApplUpdaterView& view) override;
  void ProgressChanged(const ApplUpdaterView::Bar& bar) override;
  void ProcessMessages() override;
  // Runs a handler; its error goes to the standard error box and the window
  // stays as it was (false). A modal result ends the window.
  bool Run(const std::function<void()>& handler);

  std::unique_ptr<ApplUpdaterModel> model_;
  bool busy_ = false;
  // Activation that follows the error box of a failed FormActivate is not
  // answered with the same failure again.
  bool skipNextActivate_ = false;
};

}  // namespace devlift::gui
