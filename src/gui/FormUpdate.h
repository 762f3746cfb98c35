#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QDialog>

#include "job/JobRunner.h"

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;

namespace devlift::gui {

class TMeroAbout;

// The update wizard: one device update job in a modal window with four pages.
// Each handler calls its step of the job's session; the window mirrors the
// job's view, and the job's blocking steps pump the Qt event loop through
// ProcessMessages so the window repaints while they wait.
class TFormUpdate : public QDialog, private UpdateJob::Observer {
  Q_OBJECT

 public:
  // May raise "Cannot create settings directory …" (the job's working folder).
  explicit TFormUpdate(QWidget* owner, MessageBoxes& boxes, std::string workDirectory = {});
  ~TFormUpdate() override;

  // The job's session: the caller writes the inputs before ShowModal.
  JobSession& Session() { return *session_; }
  // Centres over the owner, runs the job modally; 1 OK, 2 Cancel.
  int ShowModal();
  // A handler of the job is running (its blocking steps pump events).
  bool Busy() const { return busy_; }

  QLabel* Image1;
  QWidget* InfoPage;
  QLabel* InfoLabel;
  // Under the information text: why the activation was not confirmed.
  QLabel* InfoDetail;
  QPushButton* LMDButton1;
  QWidget* DescriptionPage;
  QLabel* LabelUpdate1;
  QLabel* LabelUpdate2;
  QPlainTextEdit* MemoUpdate1;
  QPlainTextEdit* MemoUpdate2;
  QPushButton* ButtonUpdate;
  QPushButton* ButtonCancel;
  QWidget* ProgressPage;
  QLabel* ProgressDescr;
  QProgressBar* ProgressBar;
  // The way out of the progress page after an error escaped a stage.
  QPushButton* ButtonCloseAfterError;
  QWidget* QuestionPage;
  QLabel* QuestionLabel;
  QPushButton* AnswerBtn1;
  QPushButton* AnswerBtn2;
  QTimer* StartTimer;
  // Drives the activation listing from the event loop, so the key sequence
  // reaches the device at once and not when the window closes.
  QTimer* ActivationTimer;
  // Held like the main window's, never opened from here.
  TMeroAbout* MeroAbout1;

 signals:
  // The window shows a new state of the job.
  void viewChanged();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void reject() override;

 private:
  void ViewChanged(const JobDisplay& shown) override;
  void ProgressChanged(const WizardView::Bar& bar) override;
  void ProcessMessages() override;
  void Debug(const std::string& line) override;

  // A session of this window's own: its boxes, its view, the history and
  // the resume of a cut upload as the command line has them.
  std::unique_ptr<JobSession> NewSession(JobInputs inputs);
  // Runs one step of the job: an error it raises is shown by the job,
  // which then offers "Close"; a modal result ends the window.
  void Run(const std::function<void()>& step);

  // Ask the job's questions and show its failures.
  MessageBoxes& boxes_;
  std::string workDirectory_;
  std::unique_ptr<JobSession> session_;
  bool busy_ = false;
};

}  // namespace devlift::gui
